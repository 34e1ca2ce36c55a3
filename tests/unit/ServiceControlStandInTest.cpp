#include "platform/ServiceControlStandIn.h"
#include "TestSupport.h"
#include "Vanteo.Utils.ServiceManager.h"

#include <gtest/gtest.h>

namespace scm = platform::scm;

// The POSIX build shows the services of a seed file; a bad line is skipped, not guessed at.
TEST(ServiceControlStandIn, SeedFileGivesTheServicesItDescribes) {
    testsupport::TTempFolder folder;
    const std::string seed = folder / "services.txt";
    // Three of the six data lines are refused: an unknown state, an unknown start type, and a line
    // of three fields. The Firebird line has four and is kept, with an empty path.
    testsupport::WriteFile(
        seed, "# name | display | state | start type | binary path\n"
              "\n"
              "FetchwellService | Fetchwell | running | auto | \"C:\\Vanteo\\Fetchwell.exe\" /s\r\n"
              "svcTKSOA|TKSOA|paused|demand|C:\\TKSOA\\TKSOA.EXE\n"
              "FirebirdServerDefaultInstance|Firebird|stopped|disabled\n"
              "Broken|state|sleeping|auto|x\n"
              "Broken2|start type|running|boot|x\n"
              "TooShort|x|running\n");
    auto standIn = std::make_shared<platform::TServiceControlStandIn>();
    ASSERT_TRUE(standIn->LoadFromFile(seed));
    // The failed load does not disturb the services already loaded; three are still counted below.
    EXPECT_FALSE(standIn->LoadFromFile(folder / "missing.txt"));

    platform::SetServiceControl(standIn);
    {
        Vanteo::TServiceManager manager;
        manager.SetActive(true);
        ASSERT_EQ(manager.ServiceCount(), 3);
        Vanteo::TServiceInfo* fetchwell = manager.GetService(0);
        EXPECT_EQ(fetchwell->ServiceName(), "FetchwellService");
        EXPECT_EQ(fetchwell->DisplayName(), "Fetchwell");
        EXPECT_EQ(fetchwell->State(), Vanteo::TServState::ssRunning);
        EXPECT_EQ(fetchwell->StartType(), Vanteo::TServiceStartup::ssAutomatic);
        EXPECT_EQ(fetchwell->BinaryPath(), "\"C:\\Vanteo\\Fetchwell.exe\" /s");
        EXPECT_EQ(manager.GetService(1)->State(), Vanteo::TServState::ssPaused);
        EXPECT_EQ(manager.GetService(1)->StartType(), Vanteo::TServiceStartup::ssManual);
        EXPECT_EQ(manager.GetService(2)->StartType(), Vanteo::TServiceStartup::ssDisabled);
        EXPECT_EQ(manager.GetService(2)->BinaryPath(), "");
    }
    platform::SetServiceControl({});
    EXPECT_EQ(standIn->OpenHandleCount(), 0u);
}
