// Text conversion at the boundary: inside the program text is UTF-8; files written for
// Windows tools are in the ANSI code page (the system's on Windows, Windows-1252 on POSIX).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to the ANSI code page; characters it cannot hold become what the system makes of them.
std::string Utf8ToAnsi(std::string_view AText);
// The ANSI code page to UTF-8.
std::string AnsiToUtf8(std::string_view AText);

// UTF-8 to and from UTF-16; a malformed sequence or a lone surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view AText);
std::string Utf16ToUtf8(std::u16string_view AText);

// ASCII case-insensitive comparison and case mapping (the names the system compares are ASCII).
bool SameText(std::string_view A, std::string_view B);
std::string UpperCase(std::string_view AText);
std::string LowerCase(std::string_view AText);
// Replaces every occurrence of AOld (compared without regard to case) by ANew.
std::string ReplaceTextAll(std::string_view AText, std::string_view AOld, std::string_view ANew);

} // namespace platform
