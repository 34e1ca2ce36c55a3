// The service registry against a real Service Control Manager. Takes the folder that holds
// the stand-in service as Renewell.exe (not registered) and as Datawell.exe (registered as
// "\"<folder>\Datawell.exe\" /service").
#include "TestSupport.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.ServiceManager.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Vanteo;
using namespace std::chrono_literals;

namespace {

std::string GFolder;

TServiceEntity& Record(const std::string& AID) {
    return *ServiceController().Services.at(static_cast<std::size_t>(ServiceController().IndexOf(AID)));
}

// Polls the state until it is AState or the time is up; answers the last state seen.
TServiceState WaitForState(TServiceEntity& AService, TServiceState AState,
                           std::chrono::seconds ALimit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + ALimit;
    while (AService.State() != AState && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    return AService.LastState;
}

std::string MessageOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const platform::Exception& E) {
        return E.Message();
    }
    return {};
}

void WriteSettings(const std::string& AName, const std::string& AContent) {
    testsupport::WriteFile(GFolder + "\\" + AName + ".ini", "[StandIn]\r\n" + AContent);
}

} // namespace

TEST(RegistryUnderTheServiceControlManager, InstallsAndDrivesASuiteService) {
    TServiceEntity& renewell = Record("RENEWELL");
    ASSERT_EQ(renewell.State(), TServiceState::NotInstalled);

    renewell.Install();
    // The program registers itself in its own time.
    ASSERT_EQ(WaitForState(renewell, TServiceState::Stopped), TServiceState::Stopped);
    EXPECT_EQ(renewell.BinaryPath(), "\"" + GFolder + "\\Renewell.exe\"");
    EXPECT_EQ(renewell.ExecutablePath(), GFolder + "\\Renewell.exe");
    EXPECT_EQ(renewell.CurrentVersion(), static_cast<std::int64_t>(VANTEO_VERSION_PACKED));

    renewell.Start();
    EXPECT_EQ(renewell.LastState, TServiceState::Running);
    ServiceController().Pause(renewell);
    EXPECT_EQ(renewell.LastState, TServiceState::Paused);
    ServiceController().Continue(renewell);
    EXPECT_EQ(renewell.LastState, TServiceState::Running);
    EXPECT_EQ(RenewellEntity().LastState, TServiceState::Running);
    renewell.Stop();
    EXPECT_EQ(renewell.LastState, TServiceState::Stopped);
    EXPECT_TRUE(renewell.IsStopped());

    ServiceController().Uninstall(renewell);
    EXPECT_EQ(WaitForState(renewell, TServiceState::NotInstalled), TServiceState::NotInstalled);
    EXPECT_EQ(renewell.BinaryPath(), "");
}

TEST(RegistryUnderTheServiceControlManager, QuotedRegistrationWithAnArgument) {
    TServiceEntity& datawell = DatawellEntity();
    EXPECT_EQ(datawell.LastState, TServiceState::Stopped);
    EXPECT_EQ(datawell.BinaryPath(), "\"" + GFolder + "\\Datawell.exe\" /service");
    EXPECT_EQ(datawell.ExecutablePath(), GFolder + "\\Datawell.exe");
    EXPECT_EQ(datawell.Directory(), "\"" + GFolder + "\\");
    EXPECT_EQ(datawell.CurrentVersion(), static_cast<std::int64_t>(VANTEO_VERSION_PACKED));

    // A service that has not run accepts no stop; the record is not refreshed by the
    // failed call.
    datawell.LastState = TServiceState::Unknown;
    EXPECT_EQ(MessageOf([&] { datawell.Stop(); }), "Service cannot be Stopped");
    EXPECT_EQ(datawell.LastState, TServiceState::Unknown);
}

TEST(RegistryUnderTheServiceControlManager, SlowRequestsAreWaitedForWithinTheirHints) {
    TServiceEntity& datawell = Record("DATAWELL");
    WriteSettings("Datawell", "StartDelay=1500\r\nStopDelay=1500\r\nWaitHint=4000\r\n");
    auto started = std::chrono::steady_clock::now();
    datawell.Start();
    EXPECT_EQ(datawell.LastState, TServiceState::Running);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    datawell.Stop();
    EXPECT_EQ(datawell.LastState, TServiceState::Stopped);

    // A start that outlasts its wait hint without moving its check point is given up.
    WriteSettings("Datawell", "StartDelay=6000\r\nWaitHint=500\r\n");
    EXPECT_EQ(MessageOf([&] { datawell.Start(); }), "Service did not react within timeframe given");
    EXPECT_EQ(WaitForState(datawell, TServiceState::Running), TServiceState::Running);
    WriteSettings("Datawell", "");
    datawell.Stop();
    EXPECT_EQ(datawell.LastState, TServiceState::Stopped);
    // Once it has run and stopped, a stop is refused as not accepted too.
    EXPECT_EQ(MessageOf([&] { datawell.Stop(); }), "Service cannot be Stopped");
}

TEST(RegistryUnderTheServiceControlManager, StartTypeChangesUnderTheDatabaseLock) {
    {
        TServiceManager manager;
        manager.SetAllowLocking(true);
        manager.SetActive(true);
        TServiceInfo* datawell = manager.GetServiceByName("datawellservice");
        ASSERT_NE(datawell, nullptr);
        datawell->SetLive(true);
        EXPECT_EQ(datawell->StartType(), TServiceStartup::ssManual);
        EXPECT_TRUE(datawell->OwnProcess());
        datawell->SetStartType(TServiceStartup::ssDisabled);
        EXPECT_EQ(datawell->StartType(), TServiceStartup::ssDisabled);
    }
    // The manager refuses to start a disabled service, with its error code.
    try {
        Record("DATAWELL").Start();
        ADD_FAILURE() << "a disabled service started";
    } catch (const platform::EOSError& E) {
        EXPECT_EQ(E.ErrorCode(), 1058u) << E.Message();
    }
    TServiceManager manager;
    manager.SetAllowLocking(true);
    manager.SetActive(true);
    manager.GetServiceByName("DatawellService")->SetStartType(TServiceStartup::ssManual);
    EXPECT_EQ(manager.GetServiceByName("DatawellService")->StartType(), TServiceStartup::ssManual);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::SetCommandLineArguments(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: registry_e2e <folder of the stand-in service>\n");
        return 2;
    }
    // The UTF-8 form: main's narrow argv of the Windows build loses what the code page cannot hold.
    for (const std::string& argument : platform::CommandLineArguments())
        if (!argument.starts_with("--gtest")) {
            GFolder = argument;
            break;
        }
    // The registry installs from, and looks for executables in, the running program's folder.
    platform::SetExecutablePathOverride(GFolder + "\\Renewguard.exe");
    int result = RUN_ALL_TESTS();
    TServiceController::ReleaseInstance();
    return result;
}
