// Starting a program with an argument list and extra environment variables, hidden, without
// waiting for it.
//
// Why not the shell's "open" with a parameter text: a text is split by the program at blanks
// and quotes, so a value read from a file (a database path) could add switches of its own;
// here every argument reaches the program as exactly one argument. And a secret the program
// needs (an account's password) travels in its environment, which other users cannot read,
// instead of its command line, which any process list shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using TEnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// Starts AFileName with AArguments (each one argument, quoted as the platform needs) and the
// process's environment plus AEnvironment, with no window, in the current folder, and
// returns at once. True when the program was started; what it then does is not observed.
bool StartProgram(const std::string& AFileName, const std::vector<std::string>& AArguments,
                  const TEnvironmentAdditions& AEnvironment);

// Test seam: hand every start to AHandler instead of the system; an empty function restores
// the system's.
using TStartProgramHandler =
    std::function<bool(const std::string&, const std::vector<std::string>&, const TEnvironmentAdditions&)>;
void SetStartProgramHandler(TStartProgramHandler AHandler);

// Waits until the process AProcessId has ended, at most ATimeout milliseconds (real time,
// not the test sleep seam). True when it has ended or never existed; false when it still
// runs (or cannot be watched) after the wait.
bool WaitForProcessEnd(std::uint32_t AProcessId, std::uint32_t ATimeout);

// The command line Windows programs split back into exactly AArguments (the quoting rules of
// the C runtime's argument parser), after the quoted program name.
std::string WindowsCommandLine(const std::string& AFileName, const std::vector<std::string>& AArguments);

// A Windows command line taken apart as CommandLineToArgvW does (without loading the shell for
// it): the program name first, up to the first blank or between quotes, without escapes; then
// the arguments, separated by blanks and tabs outside quotes, where 2n backslashes and a quote
// give n backslashes and open or close a quoted part, 2n+1 backslashes and a quote give n
// backslashes and a literal quote, and a quote doubled inside a quoted part gives a literal
// quote and ends that part. Other backslashes are literal.
std::vector<std::wstring> SplitWindowsCommandLine(const std::wstring& ACommandLine);

} // namespace platform
