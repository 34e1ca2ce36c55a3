// The command line taken apart as Windows programs read theirs.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TArguments = std::vector<std::wstring>;

TEST(ProcessTest, SplitsACommandLineAsCommandLineToArgvWDoes) {
    struct TCase {
        const char* Name;
        std::wstring Line;
        TArguments Arguments;
    };
    const TCase cases[] = {
        {"an empty line", L"", {L""}},
        {"a quoted program name keeps its blanks and backslashes",
         LR"("C:\com espaço\W.exe\" /INSTALL)",
         {LR"(C:\com espaço\W.exe\)", L"/INSTALL"}},
        {"an unquoted program name ends at a tab", L"W.exe\t/A", {L"W.exe", L"/A"}},
        {"a program name closed before the next argument", LR"("W.exe"/A)", {L"W.exe", L"/A"}},
        {"blanks and tabs separate, none are left at the end", L"W  /A\t \t/B  ", {L"W", L"/A", L"/B"}},
        {"a quoted part holds blanks and joins what touches it", LR"(W "a b"c d)", {L"W", L"a bc", L"d"}},
        {"an empty quoted part is an empty argument", LR"(W "" x)", {L"W", L"", L"x"}},
        {"backslashes not before a quote are literal", LR"(W C:\a\\b\ c)", {L"W", LR"(C:\a\\b\)", L"c"}},
        {"2n backslashes and a quote: n backslashes, the quote opens",
         LR"(W a\\\\"b c" d)",
         {L"W", LR"(a\\b c)", L"d"}},
        {"2n+1 backslashes and a quote: n backslashes and a quote",
         LR"(W a\\\"b c)",
         {L"W", LR"(a\"b)", L"c"}},
        {"an escaped quote inside a quoted part", LR"(W "a \"b\" c")", {L"W", LR"(a "b" c)"}},
        {"a doubled quote inside a quoted part is a quote and ends the part",
         LR"(W "a""b c")",
         {L"W", LR"(a"b)", L"c"}},
        {"four quotes are one quote, the part open again", LR"(W """" x)", {L"W", LR"(" x)"}},
        {"an unclosed quote runs to the end", LR"(W "a b)", {L"W", L"a b"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(platform::SplitWindowsCommandLine(c.Line), c.Arguments) << c.Name;
}

std::wstring Wide(const std::string& AAscii) {
    return std::wstring(AAscii.begin(), AAscii.end());
}

TEST(ProcessTest, SplitsBackTheCommandLineMadeForArguments) {
    const std::vector<std::string> arguments = {"/INSTALL",   "",        "a b", R"(a"b)", R"(C:\x\)",
                                                R"(C:\x y\)", R"(\\"")", "\t",  R"(a\\b)"};
    TArguments expected = {Wide(R"(C:\com espaco\GFIX.EXE)")};
    for (const std::string& argument : arguments)
        expected.push_back(Wide(argument));
    EXPECT_EQ(platform::SplitWindowsCommandLine(
                  Wide(platform::WindowsCommandLine(R"(C:\com espaco\GFIX.EXE)", arguments))),
              expected);
}

} // namespace
