// The parts of the test points that are the same in both builds.
#include "platform/TestBuild.h"
#include "platform/Files.h"
#include "platform/System.h"

#include <string>

namespace platform {

// The value of an environment variable; empty when it is not set.
std::string TestEnvironment(const char* AName);
// Ends the process at once, as a power loss would: nothing is cleaned up.
[[noreturn]] void CutOff();

namespace {

constexpr std::uint32_t KHoldPoll = 100;
constexpr std::uint32_t KHoldLimit = 120000;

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
        if (TestEnvironment("VANTEO_CUT_OFF_AT") == AName)
            CutOff();
        if (TestEnvironment("VANTEO_HOLD_AT") == AName)
            Hold(TestEnvironment("VANTEO_HOLD_FILE"));
    } else {
        (void)AName;
    }
}

std::string TestSetting(const char* AName) {
    if constexpr (KTestBuild)
        return TestEnvironment(AName);
    (void)AName;
    return {};
}

} // namespace platform
