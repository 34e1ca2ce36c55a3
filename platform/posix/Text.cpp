// The ANSI code page of the POSIX build is Windows-1252, the code page of the
// installations this system serves.
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace platform {

std::string Utf8ToAnsi(std::string_view AText) {
    return Utf8ToWin1252(AText);
}

std::string AnsiToUtf8(std::string_view AText) {
    return Win1252ToUtf8(AText);
}

} // namespace platform
