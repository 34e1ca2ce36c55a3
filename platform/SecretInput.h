// A secret a person hands a program by hand (a password to be scrambled for Vanteo.ini): read
// from standard input, never from the command line, which other users of the computer can
// read. At a console the prompt goes to the error stream and the typing is not echoed; on
// Windows the line typed is read in UTF-16, so accents arrive whatever the console's code page.
// Input redirected from a file or a pipe is taken as UTF-8 (a byte order mark dropped) when it
// is valid UTF-8, and otherwise as text in the ANSI code page, as older Windows tools write it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// One line without its line break (LF or CR LF), as UTF-8. False when the input ended before
// a single character.
bool ReadSecretLine(const std::string& APrompt, std::string& ALine);

// The text of a line of redirected input: UTF-8 without a byte order mark, else the ANSI code
// page's (Windows-1252 on POSIX) converted to UTF-8.
std::string SecretInputText(std::string_view ABytes);

} // namespace platform
