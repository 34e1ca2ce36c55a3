// UTF-8 to and from UTF-16 at the Win32 boundary.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Widen(std::string_view AText);
std::string Narrow(std::wstring_view AText);

} // namespace platform::win32
