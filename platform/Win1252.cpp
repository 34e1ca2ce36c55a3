#include "platform/Win1252.h"

#include <cstdint>

namespace platform {

namespace {

// Code points of bytes 0x80 to 0x9F in Windows-1252; 0 marks the five unassigned bytes.
constexpr std::uint16_t KHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& AOut, std::uint32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// Decodes one UTF-8 sequence at AText[AIndex]; a malformed byte (also the first of an
// overlong form) decodes as U+FFFD.
std::uint32_t DecodeUtf8(std::string_view AText, std::size_t& AIndex) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(AText[i]); };
    unsigned char lead = byte(AIndex);
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x6  ? 1
                : (lead >> 4) == 0xE  ? 2
                : (lead >> 3) == 0x1E ? 3
                                      : -1;
    if (extra < 0 || AIndex + static_cast<std::size_t>(extra) >= AText.size()) {
        ++AIndex;
        return 0xFFFD;
    }
    std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(AIndex + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            ++AIndex;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // An overlong form is malformed too: "\xC0\x8A" must not become a line feed behind the
    // back of whoever checked the text for line breaks.
    constexpr std::uint32_t KShortest[] = {0, 0x80, 0x800, 0x10000};
    if (code < KShortest[extra]) {
        ++AIndex;
        return 0xFFFD;
    }
    AIndex += static_cast<std::size_t>(extra) + 1;
    return code;
}

} // namespace

std::string Utf8ToWin1252(std::string_view AText) {
    std::string result;
    result.reserve(AText.size());
    std::size_t i = 0;
    while (i < AText.size()) {
        std::uint32_t code = DecodeUtf8(AText, i);
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            result += static_cast<char>(code);
            continue;
        }
        char mapped = '?'; // as the system does for what the code page cannot hold
        for (int k = 0; k < 32; ++k)
            // The five unassigned bytes come back from their control characters, so that
            // every byte survives the way through UTF-8 (a file read and written back).
            if (KHigh[k] == code || (KHigh[k] == 0 && code == 0x80u + static_cast<unsigned>(k)))
                mapped = static_cast<char>(0x80 + k);
        result += mapped;
    }
    return result;
}

std::string Win1252ToUtf8(std::string_view AText) {
    std::string result;
    result.reserve(AText.size() * 2);
    for (char c : AText) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte <= 0x9F)
            AppendUtf8(result, KHigh[byte - 0x80] != 0 ? KHigh[byte - 0x80] : byte);
        else
            AppendUtf8(result, byte);
    }
    return result;
}

} // namespace platform
