// Windows-1252 (the WIN1252 character set of the point-of-sale databases) to and from UTF-8,
// the same on every build and whatever the system's code page is.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Characters Windows-1252 cannot hold become "?"; malformed UTF-8 bytes too. Every byte
// survives the way to UTF-8 and back.
std::string Utf8ToWin1252(std::string_view AText);
// The five bytes Windows-1252 leaves unassigned map to the control characters of the same code.
std::string Win1252ToUtf8(std::string_view AText);

} // namespace platform
