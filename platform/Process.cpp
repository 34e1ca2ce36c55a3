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

bool IsBlank(wchar_t AChar) {
    return AChar == L' ' || AChar == L'\t';
}

// The program name at the start of ALine; APosition ends after it.
std::wstring ProgramName(const std::wstring& ALine, std::size_t& APosition) {
    if (!ALine.empty() && ALine[0] == L'"') {
        const std::size_t close = ALine.find(L'"', 1);
        APosition = close == std::wstring::npos ? ALine.size() : close + 1;
        return ALine.substr(1, (close == std::wstring::npos ? ALine.size() : close) - 1);
    }
    APosition = 0;
    while (APosition < ALine.size() && !IsBlank(ALine[APosition]))
        ++APosition;
    return ALine.substr(0, APosition);
}

// One argument starting at APosition (not a blank); APosition ends after it. "quotes" counts
// the unescaped quotes of the current run: 1 inside a quoted part; the third in a row is a
// literal quote and ends the part.
std::wstring NextArgument(const std::wstring& ALine, std::size_t& APosition) {
    std::wstring argument;
    int quotes = 0;
    std::size_t backslashes = 0;
    while (APosition < ALine.size()) {
        const wchar_t c = ALine[APosition];
        if (IsBlank(c) && quotes == 0)
            break;
        ++APosition;
        if (c != L'"') {
            backslashes = c == L'\\' ? backslashes + 1 : 0;
            argument += c;
            continue;
        }
        argument.resize(argument.size() - backslashes / 2);
        if (backslashes % 2 == 1)
            argument.back() = L'"';
        else
            ++quotes;
        backslashes = 0;
        for (; APosition < ALine.size() && ALine[APosition] == L'"'; ++APosition)
            if (++quotes == 3) {
                argument += L'"';
                quotes = 0;
            }
        if (quotes == 2)
            quotes = 0;
    }
    return argument;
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

std::vector<std::wstring> SplitWindowsCommandLine(const std::wstring& ACommandLine) {
    std::size_t position = 0;
    std::vector<std::wstring> result{ProgramName(ACommandLine, position)};
    for (;;) {
        while (position < ACommandLine.size() && IsBlank(ACommandLine[position]))
            ++position;
        if (position == ACommandLine.size())
            return result;
        result.push_back(NextArgument(ACommandLine, position));
    }
}

} // namespace platform
