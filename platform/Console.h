// Text for a person at the program's console: the framework's messages and, when support
// staff run a program by hand, its log entries as they are written. Callers give UTF-8
// lines without their line break; how they reach the console is the build's business:
// UTF-8 on POSIX; on Windows a real console is written in UTF-16 (WriteConsoleW), so
// accents show whatever its code page, and a redirected stream gets UTF-8 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class TConsoleStream : std::uint8_t { Output, Error };

// Writes ALine and a line break. Never raises: a process without a console, or whose
// console has gone, loses the line.
void WriteConsoleLine(TConsoleStream AStream, const std::string& ALine) noexcept;

// Test seam: hand every line to AHandler instead of the console; an empty function
// restores the console.
void SetConsoleHandler(std::function<void(TConsoleStream, const std::string&)> AHandler);

} // namespace platform
