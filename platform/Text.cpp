#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace platform {

namespace {
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
void AppendUtf8(std::string& AText, std::uint32_t ACode) {
    if (ACode < 0x80) {
        AText.push_back(static_cast<char>(ACode));
    } else if (ACode < 0x800) {
        AText.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
        AText.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    } else if (ACode < 0x10000) {
        AText.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
        AText.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
        AText.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    } else {
        AText.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
        AText.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
        AText.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
        AText.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view AText) {
    std::u16string result;
    for (std::size_t i = 0; i < AText.size();) {
        auto c = static_cast<unsigned char>(AText[i]);
        std::uint32_t code = 0xFFFD;
        std::size_t extra = 0;
        if (c < 0x80)
            code = c;
        else if ((c & 0xE0) == 0xC0)
            code = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0)
            code = c & 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0)
            code = c & 0x07, extra = 3;
        ++i;
        for (std::size_t k = 0; k < extra; ++k, ++i) {
            if (i >= AText.size() || (static_cast<unsigned char>(AText[i]) & 0xC0) != 0x80) {
                code = 0xFFFD;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(AText[i]) & 0x3F);
        }
        // Overlong forms are malformed, as the system's converter has them ("\xC0\xAF" is no "/").
        constexpr std::uint32_t KShortest[] = {0, 0x80, 0x800, 0x10000};
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code < KShortest[extra])
            code = 0xFFFD;
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
    }
    return result;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
    std::string result;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        std::uint32_t c = AText[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size()) {
            std::uint32_t low = AText[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(result, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(result, (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
    }
    return result;
}

bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

std::string UpperCase(std::string_view AText) {
    std::string result(AText);
    std::transform(result.begin(), result.end(), result.begin(), Upper);
    return result;
}

std::string LowerCase(std::string_view AText) {
    std::string result(AText);
    std::transform(result.begin(), result.end(), result.begin(), Lower);
    return result;
}

std::string ReplaceTextAll(std::string_view AText, std::string_view AOld, std::string_view ANew) {
    if (AOld.empty())
        return std::string(AText);
    std::string upperText = UpperCase(AText);
    std::string upperOld = UpperCase(AOld);
    std::string result;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = upperText.find(upperOld, from);
        if (at == std::string::npos)
            break;
        result.append(AText.substr(from, at - from));
        result.append(ANew);
        from = at + AOld.size();
    }
    result.append(AText.substr(from));
    return result;
}

} // namespace platform
