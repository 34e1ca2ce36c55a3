/*
 * Checks the registry of services that belong to an installation: TServiceController holds an
 * ordered list of TServiceEntity records, found by ID. A record keeps the last state, command line
 * and version it saw; its methods ask the service manager again, update those fields and return
 * them, while a failed query leaves them alone. The controller is a single shared instance, and
 * the service control, sleep handler and executable path are process-wide too, so the fixture sets
 * them up around each test and resets them afterwards.
 */
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace Vanteo;
using platform::TServiceControlStandIn;
namespace scm = platform::scm;
using TCall = TServiceControlStandIn::TCall;

namespace {

// The registry against a stand-in manager, with the program in a temporary folder and
// sleeps recorded instead of slept.
class ServiceRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        // Drops any instance left by earlier code, so that the records start out unread.
        TServiceController::ReleaseInstance();
        platform::SetServiceControl(FScm);
        platform::SetSleepHandler([this](std::uint32_t AMilliseconds) { FSleeps.push_back(AMilliseconds); });
        // The registry looks for service executables beside this path. The folder is created but
        // stays empty, so services count as missing until a test writes their file.
        platform::SetExecutablePathOverride(FFolder / "bin/Renewguard.exe");
        std::filesystem::create_directories(FFolder.Path() / "bin");
    }
    void TearDown() override {
        EXPECT_EQ(FScm->OpenHandleCount(), 0u);
        TServiceController::ReleaseInstance();
        platform::SetExecutablePathOverride("");
        // The handler captures this and must not outlive the fixture.
        platform::SetSleepHandler({});
        platform::SetServiceControl({});
    }

    TServiceControlStandIn::TService& Add(const std::string& AName, std::uint32_t AState,
                                          const std::string& ABinaryPath = "C:\\Vanteo\\bin\\X.exe") {
        TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName;
        service.State = AState;
        service.BinaryPath = ABinaryPath;
        FScm->Add(service);
        return *FScm->Find(AName);
    }
    // A record without refreshing it.
    TServiceEntity& Record(const std::string& AID) {
        // IndexOf gives -1 for an unknown ID. Cast to an unsigned size it becomes huge, so at()
        // throws instead of reading outside the list.
        return *ServiceController().Services.at(static_cast<std::size_t>(ServiceController().IndexOf(AID)));
    }
    template <typename F> static std::string MessageOf(F AAction) {
        try {
            AAction();
        } catch (const platform::Exception& E) {
            return E.Message();
        }
        return {};
    }

    std::shared_ptr<TServiceControlStandIn> FScm = std::make_shared<TServiceControlStandIn>();
    std::vector<std::uint32_t> FSleeps;
    testsupport::TTempFolder FFolder;
};

} // namespace

TEST_F(ServiceRegistryTest, RegistersTheInstallationsServicesInOrder) {
    TServiceController& controller = TServiceController::Create();
    // Create and ServiceController hand out the same instance.
    EXPECT_EQ(&controller, &ServiceController());
    std::vector<std::string> ids, names, exeFiles;
    for (const auto& service : controller.Services) {
        ids.push_back(service->ID);
        names.push_back(service->Name);
        exeFiles.push_back(service->ExeFileName);
        // Registering does not query the manager, so the records start with neutral values.
        EXPECT_EQ(service->LastState, TServiceState::Unknown);
        EXPECT_EQ(service->LastCurrentVersion, 0);
        EXPECT_EQ(service->AvailableVersion, 0);
        EXPECT_EQ(service->LastBinaryPath, "");
        EXPECT_EQ(service->GetOwner(), &controller);
    }
    // The order is part of the contract, and the three lists match by position. The ID is not
    // always the service name in another form: TKSVC stands for TKSERVICE.
    EXPECT_EQ(ids, (std::vector<std::string>{"FETCHWELL", "DATAWELL", "WATCHWELL", "RENEWELL", "RENEWGUARD",
                                             "TKSOA", "TKSOAEMAIL", "TKSOAMANIFEST", "TKSOACARTAO",
                                             "TKSOANFE", "TKSOAGEN", "TKSVC", "FIREBIRD"}));
    EXPECT_EQ(names,
              (std::vector<std::string>{"FetchwellService", "DatawellService", "WatchwellService",
                                        "RenewellService", "RenewguardService", "svcTKSOA", "svcTKSOAEMAIL",
                                        "svcTKSOAMANIFEST", "svcTKSOACARTAO", "svcTKSOANFE", "svcTKSOAGEN",
                                        "TKSERVICE", "FirebirdServerDefaultInstance"}));
    // FIREBIRD has no executable name, which matters for its state and its installation below.
    EXPECT_EQ(exeFiles,
              (std::vector<std::string>{"Fetchwell.exe", "Datawell.exe", "Watchwell.exe", "Renewell.exe",
                                        "Renewguard.exe", "TKSOA.EXE", "TKSOAEMAIL.EXE", "TKSOAMANIFEST.EXE",
                                        "TKSOACARTAO.EXE", "TKSOANFE.EXE", "TKSOAGEN.EXE", "TKSVC.EXE", ""}));
    const TServiceEntity& renewell = Record("RENEWELL");
    EXPECT_EQ(renewell.DisplayName, "Tankora® Vanteo - Renewell (Atualizador automático do Vanteo)");
    EXPECT_EQ(renewell.Description, "Atualiza os componentes do Vanteo.");
    EXPECT_EQ(renewell.Category, "renewell");
    EXPECT_EQ(Record("TKSOAMANIFEST").DisplayName, "Tankora® TKSOA - Manifestação");
    EXPECT_EQ(Record("TKSOA").Category, "");
    EXPECT_EQ(Record("FIREBIRD").Description, "FIREBIRD");

    // A second registration meets IDs that are already taken. It raises an error and leaves the
    // list at thirteen records.
    EXPECT_EQ(MessageOf([&] { controller.RegisterServices(""); }), "ID já existe");
    EXPECT_EQ(controller.Services.size(), 13u);
    // IDs are case-sensitive, and IndexOf reports a miss as -1 where GetServices raises an error.
    EXPECT_EQ(controller.IndexOf("fetchwell"), -1);
}

TEST_F(ServiceRegistryTest, LookUpsRefreshTheStateOfTheIdentifiedService) {
    Add("FetchwellService", scm::Running);
    TServiceEntity& fetchwell = ServiceController().GetServices("FETCHWELL");
    EXPECT_EQ(&fetchwell, ServiceController().Services[0].get());
    EXPECT_EQ(fetchwell.LastState, TServiceState::Running);
    EXPECT_EQ(MessageOf([] { ServiceController().GetServices("fetchwell"); }), "ID não existe");

    const std::pair<TServiceEntity& (*)(), const char*> KLookUps[] = {
        {FetchwellEntity, "FETCHWELL"}, {DatawellEntity, "DATAWELL"},     {WatchwellEntity, "WATCHWELL"},
        {RenewellEntity, "RENEWELL"},   {RenewguardEntity, "RENEWGUARD"}, {TKSOAEntity, "TKSOA"},
        {FirebirdEntity, "FIREBIRD"}};
    for (auto [lookUp, id] : KLookUps) {
        // Reset first, so that any other value afterwards proves that the look-up refreshed the
        // record. Services missing from the manager count as well, since they no longer read as
        // unknown.
        Record(id).LastState = TServiceState::Unknown;
        TServiceEntity& service = lookUp();
        EXPECT_EQ(service.ID, id);
        EXPECT_NE(service.LastState, TServiceState::Unknown) << id;
    }
}

TEST_F(ServiceRegistryTest, StateOfRegisteredAndUnregisteredServices) {
    const std::pair<std::uint32_t, TServiceState> KStates[] = {
        {scm::Stopped, TServiceState::Stopped},
        {scm::StartPending, TServiceState::StartPending},
        {scm::StopPending, TServiceState::StopPending},
        {scm::Running, TServiceState::Running},
        {scm::ContinuePending, TServiceState::ContinuePending},
        {scm::PausePending, TServiceState::PausePending},
        {scm::Paused, TServiceState::Paused}};
    Add("svcTKSOA", scm::Stopped);
    TServiceEntity& tksoa = Record("TKSOA");
    for (auto [code, state] : KStates) {
        FScm->Find("svcTKSOA")->State = code;
        EXPECT_EQ(tksoa.State(), state) << code;
    }
    FScm->Find("svcTKSOA")->State = scm::Stopped;
    EXPECT_TRUE(tksoa.IsStopped());

    // Unregistered: an executable in the program's folder can still be installed.
    TServiceEntity& renewell = Record("RENEWELL");
    // Neither the manager nor the program's folder knows it. Once the file exists, the same
    // service reads as not installed.
    EXPECT_EQ(renewell.State(), TServiceState::NotFound);
    testsupport::WriteFile(FFolder / "bin/Renewell.exe", "MZ");
    EXPECT_EQ(renewell.State(), TServiceState::NotInstalled);
    // Not installed is not the same as stopped.
    EXPECT_FALSE(renewell.IsStopped());
    // Without an executable name Firebird reads as not found, although the program's folder
    // exists.
    EXPECT_EQ(FirebirdEntity().LastState, TServiceState::NotFound);

    // A failed refresh leaves the record as it was.
    FScm->Refuse(TCall::EnumerateSize, scm::ErrorAccessDenied);
    EXPECT_THROW(renewell.State(), platform::EOSError);
    EXPECT_EQ(renewell.LastState, TServiceState::NotInstalled);
    FScm->ClearRefusals();
    // 0 is no known status code. The error is raised before LastState is written, so the stopped
    // state read earlier remains.
    FScm->Find("svcTKSOA")->State = 0;
    EXPECT_EQ(MessageOf([&] { tksoa.State(); }), "Service State unknown");
    EXPECT_EQ(tksoa.LastState, TServiceState::Stopped);
}

TEST_F(ServiceRegistryTest, ExecutablePathAndDirectoryFromTheRegisteredCommandLine) {
    // Registered command lines are native paths: "C:\...\" with "/" switches on Windows,
    // "/.../" with "-" switches on POSIX.
    const bool windows = platform::PathDelim == '\\';
    const std::string root = windows ? "C:\\" : "/opt/";
    const std::string sep(1, platform::PathDelim);
    const std::string folder = root + "Program Files" + sep + "Vanteo" + sep;
    const std::string exe = folder + "Fetchwell.exe";
    // A "/" switch on POSIX would itself contain the path delimiter.
    const std::string switchText = windows ? "/service" : "-service";
    struct TCase {
        std::string BinaryPath;
        std::string ExecutablePath;
        std::string Directory;
    };
    // Taking the first case on POSIX, "/opt/Program Files/Vanteo/Fetchwell.exe" in quotes followed
    // by -service gives the path without quotes and switch. The blank in "Program Files" does not
    // end the path, quoted or not. A directory keeps its closing delimiter, and a bare file name
    // has an empty one.
    const TCase KCases[] = {
        {"\"" + exe + "\" " + switchText, exe, "\"" + folder},
        {"\"" + exe + "\"", exe, "\"" + folder},
        {exe, exe, folder},
        {root + "Vanteo" + sep + "Fetchwell.exe", root + "Vanteo" + sep + "Fetchwell.exe",
         root + "Vanteo" + sep},
        {"Fetchwell.exe", "Fetchwell.exe", ""},
        {"", "", ""},
    };
    for (const TCase& c : KCases) {
        EXPECT_EQ(ExecutablePathOf(c.BinaryPath), c.ExecutablePath) << c.BinaryPath;
        EXPECT_EQ(DirectoryOf(c.BinaryPath), c.Directory) << c.BinaryPath;
    }

    TServiceEntity& fetchwell = Record("FETCHWELL");
    // A service the manager does not know gives an empty path, not an error.
    EXPECT_EQ(fetchwell.BinaryPath(), "");
    EXPECT_EQ(fetchwell.ExecutablePath(), "");
    Add("FetchwellService", scm::Running, KCases[0].BinaryPath);
    EXPECT_EQ(fetchwell.ExecutablePath(), exe);
    // The record keeps the full registered command line; ExecutablePath takes the path out of it
    // on the way back.
    EXPECT_EQ(fetchwell.LastBinaryPath, KCases[0].BinaryPath);
    EXPECT_EQ(fetchwell.Directory(), "\"" + folder);
    FScm->Refuse(TCall::QueryConfigFill, scm::ErrorAccessDenied);
    EXPECT_THROW(fetchwell.BinaryPath(), platform::EOSError);
    // The path from the last successful reading survives the refused one.
    EXPECT_EQ(fetchwell.LastBinaryPath, KCases[0].BinaryPath);
}

TEST_F(ServiceRegistryTest, CurrentVersionIsReadFromTheRegisteredExecutable) {
    TServiceEntity& watchwell = Record("WATCHWELL");
    // A stale value, which must give way to 0 because the service is not registered.
    watchwell.LastCurrentVersion = 42;
    EXPECT_EQ(watchwell.CurrentVersion(), 0);
    const std::string fixture = std::string(VANTEO_VERSION_FIXTURES_DIR) + platform::PathDelim + "full.exe";
    // Quotes and a switch surround the path, so the version is found only if the executable is
    // first separated from the command line.
    Add("WatchwellService", scm::Running,
        "\"" + fixture + "\" " + (platform::PathDelim == '\\' ? "/s" : "-s"));
    EXPECT_EQ(watchwell.CurrentVersion(), 0x0009000000030000);
    FScm->Find("WatchwellService")->BinaryPath = fixture + ".missing";
    // A registered executable that does not exist also gives 0, not an exception and not the
    // version read before.
    EXPECT_EQ(watchwell.CurrentVersion(), 0);
}

TEST_F(ServiceRegistryTest, ControlRequestsWaitAndRefreshTheState) {
    Add("DatawellService", scm::Stopped);
    TServiceEntity& datawell = Record("DATAWELL");
    datawell.Start();
    // The control methods wait for the target and refresh the record themselves, so LastState is
    // right without calling State().
    EXPECT_EQ(datawell.LastState, TServiceState::Running);
    ServiceController().Pause(datawell);
    EXPECT_EQ(datawell.LastState, TServiceState::Paused);
    ServiceController().Continue(datawell);
    EXPECT_EQ(datawell.LastState, TServiceState::Running);
    datawell.Stop();
    EXPECT_EQ(datawell.LastState, TServiceState::Stopped);

    // A stopped service accepts no stop; the record is not refreshed by the failed call.
    datawell.LastState = TServiceState::Unknown;
    // The error leaves the call before the refresh, so the value set above must still be there.
    EXPECT_EQ(MessageOf([&] { datawell.Stop(); }), "Service cannot be Stopped");
    EXPECT_EQ(datawell.LastState, TServiceState::Unknown);

    // A slow service is waited for within the bounds of the wait.
    FScm->Find("DatawellService")->Transition = {2, true, 250};
    datawell.Start();
    EXPECT_EQ(datawell.LastState, TServiceState::Running);
    EXPECT_EQ(FSleeps, (std::vector<std::uint32_t>{250, 250}));

    // Nothing is sent for a service that is not registered.
    FScm->ClearRequests();
    TServiceEntity& fetchwell = Record("FETCHWELL");
    fetchwell.Start();
    ServiceController().Pause(fetchwell);
    fetchwell.Stop();
    EXPECT_TRUE(FScm->Requests().empty());
    // The record is refreshed all the same. With no executable in the folder, that gives not
    // found.
    EXPECT_EQ(fetchwell.LastState, TServiceState::NotFound);
}

TEST_F(ServiceRegistryTest, InstallOfAMissingExecutableReturnsAfterItsPause) {
    // RENEWELL has an executable name but no file, while FIREBIRD has no name at all. Neither
    // raises an error.
    for (const char* id : {"RENEWELL", "FIREBIRD"}) {
        FSleeps.clear();
        TServiceEntity& service = Record(id);
        service.Install();
        // The pause of one second is taken even when there was nothing to run.
        EXPECT_EQ(FSleeps, (std::vector<std::uint32_t>{1000})) << id;
        EXPECT_EQ(service.LastState, TServiceState::NotFound) << id;
        ServiceController().Uninstall(service);
        EXPECT_EQ(service.LastState, TServiceState::NotFound) << id;
    }
}

TEST_F(ServiceRegistryTest, InstallRunsTheExecutableWithItsSwitch) {
    if (platform::PathDelim != '/')
        GTEST_SKIP() << "a shell script stands in for the executable; the Windows build does this end to end";
    const std::string executable = FFolder / "bin/Renewell.exe";
    const std::string output = FFolder / "arguments.txt";
    // The script writes to a temporary name and renames it, so the file appears under its final
    // name with its content complete.
    testsupport::WriteFile(executable, "#!/bin/sh\necho \"$@\" > '" + output + ".tmp' && mv '" + output +
                                           ".tmp' '" + output + "'\n");
    // A newly written file is not executable, so the script could not be run without this.
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
    TServiceEntity& renewell = Record("RENEWELL");
    renewell.Install();
    EXPECT_EQ(renewell.LastState, TServiceState::NotInstalled);
    // The script runs as its own process and may finish after Install returns. The loop really
    // sleeps, unlike the recorded sleeps, and gives up after 100 rounds of 50 ms, 5 s in all.
    for (int i = 0; i < 100 && !platform::FileExists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Without "/SILENT" a suite program shows a message nobody in a service session can
    // dismiss, and never ends.
    EXPECT_EQ(testsupport::ReadFile(output), "/INSTALL /SILENT\n");
}

TEST_F(ServiceRegistryTest, StateTextsAndTheirLogEntry) {
    const std::pair<TServiceState, const char*> KTexts[] = {
        {TServiceState::Unknown, "Desconhecido"},
        {TServiceState::Stopped, "Parado"},
        {TServiceState::StartPending, "Aguardando para executar"},
        {TServiceState::StopPending, "Aguardando para parar"},
        {TServiceState::Running, "Em execução"},
        {TServiceState::ContinuePending, "Aguardando para continuar"},
        {TServiceState::PausePending, "Aguardando para pausar"},
        {TServiceState::Paused, "Pausado"},
        {TServiceState::NotInstalled, "Não instalado"},
        {TServiceState::NotFound, "Não encontrado"},
        {TServiceState::Updating, "Atualizando..."}};
    for (auto [state, text] : KTexts)
        EXPECT_EQ(ServiceStateText(state), text);
    std::string unchanged = "as before";
    // Eleven states have a text, numbered from 0, so 11 is the first value without one. This
    // overload then leaves the caller's string alone.
    ServiceStateText(static_cast<TServiceState>(11), unchanged);
    EXPECT_EQ(unchanged, "as before");

    // The log is a shared instance. Releasing it makes the next use start anew under the path set
    // below.
    Logger::TLog::ReleaseInstance();
    platform::SetExecutablePathOverride(FFolder / "App/bin/Renewguard.exe");
    // No executable exists under the new path, so a refresh would give not found. The text
    // expected below therefore shows that LastState is logged as it stands.
    Record("RENEWELL").LastState = TServiceState::NotInstalled;
    LogServiceState("TInstallRenewellTask", "DoExecute", Record("RENEWELL"));
    // The log is written in the ANSI code page, while the text searched for is UTF-8.
    const std::string log =
        platform::AnsiToUtf8(testsupport::ReadFile(Logger::TLog::Instance().FileName(platform::Now())));
    // Released again so that later tests do not go on with a log in this temporary folder.
    Logger::TLog::ReleaseInstance();
    platform::SetExecutablePathOverride("");
    EXPECT_NE(log.find("TInstallRenewellTask.DoExecute: Serviço RenewellService: Não instalado"),
              std::string::npos)
        << log;
}
