// The shell: start a program with parameters and do not wait for it.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Opens the executable AFileName with AParameters (blank-separated; double quotes group a
// parameter holding blanks), no working folder given, in a normal window, and returns at
// once. True when the program was launched; what it then does is not observed.
bool ShellOpen(const std::string& AFileName, const std::string& AParameters);

// Test seam: hand every launch to AHandler instead of the system's shell; an empty
// function restores the shell.
void SetShellOpenHandler(std::function<bool(const std::string&, const std::string&)> AHandler);

} // namespace platform
