#include "platform/Convert.h"

#include "platform/Exception.h"
#include "platform/Format.h"

namespace platform {

namespace {

int DigitValue(char C, bool AHex) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (AHex && C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (AHex && C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// Removes a hexadecimal prefix; true when there was one.
bool TakeHexPrefix(std::string_view& AText) {
    for (std::string_view prefix : {"$", "0x", "0X", "x", "X"})
        if (AText.starts_with(prefix)) {
            AText.remove_prefix(prefix.size());
            return true;
        }
    return false;
}

} // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view AText) {
    while (!AText.empty() && AText.front() == ' ')
        AText.remove_prefix(1);
    bool negative = !AText.empty() && AText.front() == '-';
    if (!AText.empty() && (AText.front() == '-' || AText.front() == '+'))
        AText.remove_prefix(1);
    bool hex = TakeHexPrefix(AText);
    if (AText.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : AText) {
        int digit = DigitValue(c, hex);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    std::int64_t result =
        hex ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value)) : static_cast<std::int64_t>(value);
    if (negative)
        result = -result;
    if (result < INT32_MIN || result > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(result);
}

std::int32_t StrToInt(std::string_view AText) {
    std::optional<std::int32_t> value = TryStrToInt(AText);
    if (!value)
        throw EConvertError(Format("'%s' is not a valid integer value", {std::string(AText)}));
    return *value;
}

} // namespace platform
