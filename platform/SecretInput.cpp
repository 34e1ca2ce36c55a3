// What both builds make of the bytes of a redirected secret.
#include "platform/SecretInput.h"

#include "platform/Text.h"

#include <cstdint>

namespace platform {

namespace {

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsUtf8(std::string_view ABytes) {
    for (std::size_t i = 0; i < ABytes.size();) {
        const auto lead = static_cast<unsigned char>(ABytes[i]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > ABytes.size())
            return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(ABytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::string SecretInputText(std::string_view ABytes) {
    constexpr std::string_view KByteOrderMark = "\xEF\xBB\xBF";
    if (ABytes.substr(0, KByteOrderMark.size()) == KByteOrderMark)
        ABytes.remove_prefix(KByteOrderMark.size());
    return IsUtf8(ABytes) ? std::string(ABytes) : AnsiToUtf8(ABytes);
}

} // namespace platform
