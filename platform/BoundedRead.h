// Reading a whole held file in chunks with a cap on its size, shared by the platforms' held
// and installed files, which differ only in how one chunk is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class TBoundedRead { Whole, Failed, TooLarge };

// Reads from the start through AReadChunk(buffer, size, offset), which answers the bytes read,
// 0 at the end or a negative number on failure (the caller keeps the system's reason). AContent
// holds the whole file only when the answer is Whole; it is empty otherwise.
template <typename F> TBoundedRead ReadBounded(F AReadChunk, std::string& AContent, std::uint64_t AMaxBytes) {
    AContent.clear();
    char buffer[65536];
    for (std::uint64_t at = 0;;) {
        const long long count = AReadChunk(buffer, sizeof buffer, at);
        if (count == 0)
            return TBoundedRead::Whole;
        if (count < 0 || AContent.size() + static_cast<std::uint64_t>(count) > AMaxBytes) {
            AContent.clear();
            return count < 0 ? TBoundedRead::Failed : TBoundedRead::TooLarge;
        }
        AContent.append(buffer, static_cast<std::size_t>(count));
        at += static_cast<std::uint64_t>(count);
    }
}

// ReadBounded as a held file answers it: true when AContent holds the whole file; otherwise
// AFail() records the system's reason and answers false, or AErrorText says it is too large.
template <typename F, typename TFail>
bool ReadWhole(F AReadChunk, std::string& AContent, std::uint64_t AMaxBytes, std::string& AErrorText,
               TFail AFail) {
    switch (ReadBounded(AReadChunk, AContent, AMaxBytes)) {
    case TBoundedRead::Whole:
        return true;
    case TBoundedRead::Failed:
        return AFail();
    case TBoundedRead::TooLarge:
        break;
    }
    AErrorText = "the file is larger than allowed";
    return false;
}

} // namespace platform
