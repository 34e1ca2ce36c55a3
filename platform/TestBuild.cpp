// The parts of the test points that are the same in both builds.
#include "platform/TestBuild.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace platform {

// The value of an environment variable; empty when it is not set.
std::string TestEnvironment(const char* AName);
// Ends the process at once, as a power loss would: nothing is cleaned up.
[[noreturn]] void CutOff();

namespace {

constexpr std::uint32_t KHoldPoll = 100;
constexpr std::uint32_t KHoldLimit = 120000;
constexpr std::size_t KSettingsFileLimit = 4096;

// The value of "AName=" in the lines of AContent; empty when no line sets it.
std::string ValueOfLine(const std::string& AContent, const std::string& AName) {
    const std::string key = AName + "=";
    for (std::size_t from = 0; from < AContent.size();) {
        const std::size_t end = std::min(AContent.find('\n', from), AContent.size());
        std::string line = AContent.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with(key))
            return line.substr(key.size());
    }
    return {};
}

// A setting of the environment, else of "vanteo-test.env" beside the program.
std::string TestValue(const char* AName) {
    if (std::string value = TestEnvironment(AName); !value.empty())
        return value;
    const std::string program = ExecutablePath();
    const std::size_t cut = program.find_last_of(FileNameDelimiters());
    std::string content;
    if (cut == std::string::npos || ReadWholeFile(program.substr(0, cut + 1) + "vanteo-test.env", content,
                                                  KSettingsFileLimit) != TReadResult::Ok)
        return {};
    return ValueOfLine(content, AName);
}

// The point's work fails, once per process.
void ThrowOnce(const char* AName) {
    static std::atomic<bool> thrown{false};
    if (!thrown.exchange(true))
        throw Exception(std::string("Test failure at ") + AName);
}

void Hold(const std::string& AFile) {
    // The process's identifier, for a test that ends it there as another program would.
    if (AFile.empty() || !WriteFileAtomically(AFile, "held " + std::to_string(CurrentProcessId()) + "\r\n"))
        return;
    for (std::uint32_t waited = 0; FileExists(AFile) && waited < KHoldLimit; waited += KHoldPoll)
        Sleep(KHoldPoll);
}

} // namespace

void TestPoint(const char* AName) {
    if constexpr (KTestBuild) {
        if (TestValue("VANTEO_CUT_OFF_AT") == AName)
            CutOff();
        if (TestValue("VANTEO_HOLD_AT") == AName)
            Hold(TestValue("VANTEO_HOLD_FILE"));
        if (TestValue("VANTEO_THROW_AT") == AName)
            ThrowOnce(AName);
    } else {
        (void)AName;
    }
}

std::string TestSetting(const char* AName) {
    if constexpr (KTestBuild)
        return TestValue(AName);
    (void)AName;
    return {};
}

} // namespace platform
