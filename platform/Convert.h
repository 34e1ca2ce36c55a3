// The platform's strict text-to-integer conversion: what a program gets when it turns a
// text read from a file or a database into a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Leading blanks, an optional sign, then decimal digits, or "$", "0x" or "x" and hexadecimal
// digits; nothing may follow and the value must fit 32 bits (hexadecimal spells the 32 bits,
// so $FFFFFFFF is -1). No value for anything else.
std::optional<std::int32_t> TryStrToInt(std::string_view AText);
// As TryStrToInt; raises EConvertError "'%s' is not a valid integer value" for a text
// without a value.
std::int32_t StrToInt(std::string_view AText);

} // namespace platform
