// One chunk of a held file for ReadBounded (platform/BoundedRead.h), read at an offset so that
// the descriptor's own position does not matter.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace platform {

inline auto ReadChunkOf(int AHandle) {
    return [AHandle](char* ABuffer, std::size_t ASize, std::uint64_t AAt) -> long long {
        for (;;) {
            const ssize_t count = ::pread(AHandle, ABuffer, ASize, static_cast<off_t>(AAt));
            if (count >= 0 || errno != EINTR)
                return count;
        }
    };
}

} // namespace platform
