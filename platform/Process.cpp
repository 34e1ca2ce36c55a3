#include "platform/Process.h"

#include <mutex>

namespace platform {

bool SystemStartProgram(const std::string& AFileName, const std::vector<std::string>& AArguments,
                        const TEnvironmentAdditions& AEnvironment);

namespace {

std::mutex GLock;
TStartProgramHandler GHandler;

// One argument as the C runtime reads it back: quoted when it holds blanks, tabs or quotes
// (or is empty), backslashes doubled where they precede a quote.
std::string QuoteArgument(const std::string& AArgument) {
    if (!AArgument.empty() && AArgument.find_first_of(" \t\n\v\"") == std::string::npos)
        return AArgument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : AArgument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

bool StartProgram(const std::string& AFileName, const std::vector<std::string>& AArguments,
                  const TEnvironmentAdditions& AEnvironment) {
    TStartProgramHandler handler;
    {
        std::lock_guard lock(GLock);
        handler = GHandler;
    }
    return handler ? handler(AFileName, AArguments, AEnvironment)
                   : SystemStartProgram(AFileName, AArguments, AEnvironment);
}

void SetStartProgramHandler(TStartProgramHandler AHandler) {
    std::lock_guard lock(GLock);
    GHandler = std::move(AHandler);
}

std::string WindowsCommandLine(const std::string& AFileName, const std::vector<std::string>& AArguments) {
    // The program name is read up to the next quote, without escapes: it only needs quotes.
    std::string line = "\"" + AFileName + "\"";
    for (const std::string& argument : AArguments)
        line += " " + QuoteArgument(argument);
    return line;
}

} // namespace platform
