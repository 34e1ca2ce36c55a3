// The service framework's handling of requests, and the two service modules going
// through their lifecycle with the real log writer and configuration files.
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Service.Renewguard.h"
#include "Vanteo.Service.Watchwell.h"
#include "platform/Exception.h"
#include "platform/ServiceApplication.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using platform::TService;
using platform::TServiceControl;
using platform::TServiceStatus;

namespace {

using testsupport::Eventually;

// Records what the framework would tell the Service Control Manager and the event log.
class TRecordingHost : public platform::TServiceHost {
public:
    void ReportStatus(const TService& AService) override {
        if (Watch)
            Watch(AService.Status());
        std::lock_guard lock(FLock);
        FReports.push_back({AService.Status(), AService.CheckPoint()});
    }
    void LogServiceError(const TService&, const std::string& AText) override {
        std::lock_guard lock(FLock);
        FErrors.push_back(AText);
    }
    std::vector<std::pair<TServiceStatus, std::uint32_t>> Reports() {
        std::lock_guard lock(FLock);
        return FReports;
    }
    std::vector<std::string> Errors() {
        std::lock_guard lock(FLock);
        return FErrors;
    }
    // Called with each status as it is reported, on the reporting thread.
    std::function<void(TServiceStatus)> Watch;

private:
    std::mutex FLock;
    std::vector<std::pair<TServiceStatus, std::uint32_t>> FReports;
    std::vector<std::string> FErrors;
};

// A service on its framework service thread, driven by posted controls.
class TRunningService {
public:
    explicit TRunningService(TService& AService, std::function<void(TServiceStatus)> AWatch = {})
        : FService(AService) {
        Host.Watch = std::move(AWatch);
        FThread = std::thread([this] { FStarted = FService.Execute(Host); });
    }
    ~TRunningService() { Finish(); }
    // Stops the service if it still runs and waits for its thread: answers whether it had
    // started (what the program's exit code tells).
    bool Finish() {
        if (FThread.joinable()) {
            if (!FService.Terminated())
                FService.PostControl(TServiceControl::Stop);
            FThread.join();
        }
        return FStarted;
    }
    bool Reaches(TServiceStatus AStatus) {
        return Eventually([&] { return FService.Status() == AStatus; });
    }
    bool Control(TServiceControl AControl, TServiceStatus AStatus) {
        FService.PostControl(AControl);
        return Reaches(AStatus);
    }

    TRecordingHost Host;

private:
    TService& FService;
    bool FStarted = false;
    std::thread FThread;
};

TEST(ServiceFrameworkTest, ReportsPendingStatusesWithRisingCheckPoints) {
    TService service;
    {
        TRunningService running(service);
        ASSERT_TRUE(running.Reaches(TServiceStatus::Running));
        ASSERT_TRUE(running.Control(TServiceControl::Pause, TServiceStatus::Paused));
        ASSERT_TRUE(running.Control(TServiceControl::Continue, TServiceStatus::Running));
        ASSERT_TRUE(running.Control(TServiceControl::Stop, TServiceStatus::Stopped));
        EXPECT_TRUE(service.Terminated());
        using S = TServiceStatus;
        std::vector<std::pair<S, std::uint32_t>> expected = {
            {S::StartPending, 1},    {S::Running, 0}, {S::PausePending, 1}, {S::Paused, 0},
            {S::ContinuePending, 1}, {S::Running, 0}, {S::StopPending, 1},  {S::Stopped, 0}};
        EXPECT_EQ(running.Host.Reports(), expected);
        EXPECT_TRUE(running.Host.Errors().empty());
    }
}

TEST(ServiceFrameworkTest, AFailedRequestIsReportedAndLeavesTheServiceAsItWas) {
    struct Case {
        const char* Name;
        std::function<void(TService&)> Arm;    // which handler fails
        std::vector<TServiceControl> Controls; // sent after the start
        TServiceStatus Expected;               // status afterwards
        std::vector<std::string> Errors;
        bool Started = true; // what the service thread answers at its end
    };
    auto raise = [](const char* AMessage) {
        return [AMessage](TService&, bool&) { throw platform::Exception(AMessage); };
    };
    const std::vector<Case> cases = {
        {"start raises",
         [&](TService& S) { S.OnStart = raise("no config"); },
         {},
         TServiceStatus::Stopped,
         {"Service failed on start: no config"},
         false},
        {"start refused",
         [](TService& S) { S.OnStart = [](TService&, bool& Started) { Started = false; }; },
         {},
         TServiceStatus::Stopped,
         {},
         false},
        {"pause raises",
         [&](TService& S) { S.OnPause = raise("p"); },
         {TServiceControl::Pause},
         TServiceStatus::Running,
         {"Service failed on pause: p"}},
        {"continue raises",
         [&](TService& S) { S.OnContinue = raise("c"); },
         {TServiceControl::Pause, TServiceControl::Continue},
         TServiceStatus::Paused,
         {"Service failed on continue: c"}},
        {"stop raises",
         [&](TService& S) { S.OnStop = raise("s"); },
         {TServiceControl::Stop},
         TServiceStatus::Running,
         {"Service failed on stop: s"}},
        {"shutdown ends the service",
         [](TService&) {},
         {TServiceControl::Shutdown},
         TServiceStatus::Stopped,
         {}},
        {"continue while running is ignored",
         [](TService&) {},
         {TServiceControl::Continue},
         TServiceStatus::Running,
         {}},
    };
    for (const Case& c : cases) {
        TService service;
        c.Arm(service);
        TRunningService running(service);
        for (TServiceControl control : c.Controls) {
            service.PostControl(control);
            service.PostControl(TServiceControl::Interrogate);
        }
        // The interrogations are answered after the controls before them.
        ASSERT_TRUE(Eventually([&] {
            return service.Terminated() || running.Host.Reports().size() >= 2 + 2 * c.Controls.size();
        })) << c.Name;
        ASSERT_TRUE(running.Reaches(c.Expected)) << c.Name;
        EXPECT_EQ(running.Host.Errors(), c.Errors) << c.Name;
        service.OnStop = nullptr; // let the test's own stop through
        EXPECT_EQ(running.Finish(), c.Started) << c.Name;
    }
}

TEST(ServiceFrameworkTest, AHandlerFinishesWithTheServiceBeforeItGoes) {
    // A handler the system calls on a thread of its own may still be at work when the main
    // thread is done with the service: withdrawing it waits for that handler, and a handler
    // that comes later finds no service.
    auto service = std::make_unique<platform::TService>();
    service->Name = "ServicoQueVai";
    platform::TControlTarget target;
    target.Set(service.get());
    std::atomic<bool> inside{false};
    std::string seen;
    std::thread handler([&] {
        target.Use([&](platform::TService& AService) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            seen = AService.Name;
            AService.PostControl(platform::TServiceControl::Stop);
        });
    });
    ASSERT_TRUE(testsupport::Eventually([&] { return inside.load(); }));
    target.Withdraw();
    service.reset();
    handler.join();
    EXPECT_EQ(seen, "ServicoQueVai");
    EXPECT_FALSE(target.Use([](platform::TService&) { ADD_FAILURE() << "a service that is gone was used"; }));
}

TEST(ServiceFrameworkTest, AThreadWhoseWorkFailsIsToldToTheSystemLogAndTheProcessGoesOn) {
    class TFailingThread : public platform::TThread {
    protected:
        void Execute() override { throw platform::EInOutError("no room"); }
    };
    testsupport::TSystemEvents events;
    auto thread = std::make_unique<TFailingThread>();
    thread->SetFreeOnTerminate(true);
    thread->Start();
    // From here on the thread belongs to itself.
    thread.release();
    ASSERT_TRUE(platform::WaitForFreeThreads(10000));
    EXPECT_EQ(events.Texts(), std::vector<std::string>{"Thread failed: EInOutError: no room"});
}

TEST(ServiceFrameworkTest, RecoveryRestartsAfterTheFirstFailuresThenLeavesTheServiceStopped) {
    struct Case {
        std::uint32_t Attempts, Delay;
        std::vector<platform::TRecoveryAction> Expected;
    };
    const std::vector<Case> cases = {
        {0, 60000, {}},
        {1, 5000, {{true, 5000}, {false, 0}}},
        {2, 60000, {{true, 60000}, {true, 60000}, {false, 0}}},
    };
    for (const Case& c : cases) {
        TService service;
        service.RestartAttempts = c.Attempts;
        service.RestartDelay = c.Delay;
        EXPECT_EQ(platform::RecoveryActions(service), c.Expected) << c.Attempts << " attempts";
    }
    EXPECT_EQ(TService().RestartAttempts, 0u) << "the framework registers no recovery by itself";
}

TEST(ServiceFrameworkTest, AFailedAfterInstallStepRemovesTheRegistration) {
    if (!platform::TServiceApplication::HasServiceManager())
        GTEST_SKIP() << "this build has no service manager";
    TService service;
    service.Name = "VanteoProbeService";
    service.DisplayName = "Vanteo probe";
    std::vector<std::string> steps;
    service.BeforeInstall = [&](TService&) { steps.push_back("before"); };
    service.AfterInstall = [&](TService&) { throw platform::Exception("after"); };
    auto& application = platform::Application();
    EXPECT_EQ(application.Install(service, true, true), 1);
    // Gone again: a second registration meets no existing one.
    service.AfterInstall = [&](TService&) { steps.push_back("after"); };
    EXPECT_EQ(application.Install(service, true, true), 0);
    EXPECT_EQ(application.Install(service, false, true), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "before", "after"}));
    EXPECT_EQ(application.Install(service, false, true), 1) << "nothing left to remove";
}

TEST(ServiceFrameworkTest, SwitchesAreFoundWithSlashOrDashInAnyCase) {
    std::vector<std::string> saved = platform::CommandLineArguments();
    std::string argv0 = "program", a1 = "-install", a2 = "/Silent", a3 = "console";
    char* argv[] = {argv0.data(), a1.data(), a2.data(), a3.data()};
    platform::SetCommandLineArguments(4, argv);
    bool install = platform::FindCmdLineSwitch("INSTALL");
    bool silent = platform::FindCmdLineSwitch("SILENT");
    bool console = platform::FindCmdLineSwitch("CONSOLE");
    std::vector<char*> restore = {argv0.data()};
    for (auto& argument : saved)
        restore.push_back(argument.data());
    platform::SetCommandLineArguments(static_cast<int>(restore.size()), restore.data());
    // The Windows build reads the process's own command line, not the arguments given here.
    if (platform::PathDelim == '/') {
        EXPECT_TRUE(install);
        EXPECT_TRUE(silent);
    }
    EXPECT_FALSE(console) << "a switch needs its leading / or -";
}

// A task whose outcome the test chooses.
class TOutcomeTask : public Vanteo::TCustomTask {
public:
    TOutcomeTask(std::function<bool()> AWork) : TCustomTask(600000, true), FWork(std::move(AWork)) {}
    const char* ClassName() const noexcept override { return "TOutcomeTask"; }

protected:
    void Initialize() override { SetName("Outcome"); }
    bool DoExecute() override { return FWork(); }

private:
    std::function<bool()> FWork;
};

// A module of the tests: its one task is a TOutcomeTask (none without work); with
// ACreateFails its task cannot be created, so its start fails.
class TProbeModule : public Vanteo::TCustomServiceModule {
public:
    explicit TProbeModule(std::function<bool()> AWork, bool ACreateFails = false)
        : TCustomServiceModule("TProbeModule", "ProbeService", "Probe"), FWork(std::move(AWork)),
          FCreateFails(ACreateFails) {}

protected:
    std::unique_ptr<Vanteo::TCustomTask> CreateTask(const Vanteo::TConfigEntity&) override {
        if (FCreateFails)
            throw platform::Exception("sem tarefa");
        return FWork ? Vanteo::TCustomTask::Create<TOutcomeTask>(FWork) : nullptr;
    }

private:
    std::function<bool()> FWork;
    bool FCreateFails;
};

class ServiceModuleTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        EXPECT_TRUE(platform::WaitForFreeThreads(5000)) << "the task thread ended after the stop";
        Reset();
        platform::SetExecutablePathOverride("");
    }
    void Reset() {
        Logger::TLog::ReleaseInstance();
        Vanteo::TConfigController::ReleaseInstance();
    }
    // Places "the executable" in a folder of this test, with an optional Vanteo.ini.
    void UseProgram(const std::string& AName, const std::string& AIni = "") {
        platform::SetExecutablePathOverride(FFolder / ("App/bin/" + AName));
        if (!AIni.empty())
            testsupport::WriteFile(FFolder / "App/bin/Vanteo.ini", AIni);
    }
    // Each entry of the day's log as "<icon> <sender and text>".
    std::vector<std::string> Entries(const std::string& AProduct) {
        std::string path =
            FFolder / ("App/logs/" + AProduct + "/" + AProduct + "-" +
                       platform::Format("%.4d-%.2d-%.2d",
                                        {platform::Now().Year, platform::Now().Month, platform::Now().Day}) +
                       ".log");
        return testsupport::LogEntries(path);
    }

    static std::string Yesterday() {
        using namespace std::chrono;
        const platform::TDateTime now = platform::Now();
        const year_month_day day{
            sys_days(year_month_day(year(now.Year), month(static_cast<unsigned>(now.Month)),
                                    std::chrono::day(static_cast<unsigned>(now.Day)))) -
            days(1)};
        return platform::Format("%.4d-%.2d-%.2d",
                                {static_cast<int>(day.year()), static_cast<int>(unsigned(day.month())),
                                 static_cast<int>(unsigned(day.day()))});
    }

    testsupport::TTempFolder FFolder;
};

TEST_F(ServiceModuleTest, EveryLifecycleEventWritesItsEntry) {
    struct Case {
        std::string Product;
        std::function<std::unique_ptr<Vanteo::TCustomServiceModule>()> Create;
        std::string ClassName, Name, DisplayName;
    };
    const std::vector<Case> cases = {
        {"Watchwell", [] { return std::make_unique<Vanteo::TWatchwellService>(); }, "TWatchwellService",
         "WatchwellService", "Tankora® Vanteo - Watchwell (Monitor de informações)"},
        {"Renewguard", [] { return std::make_unique<Vanteo::TRenewguardService>(); }, "TRenewguardService",
         "RenewguardService", "Tankora® Vanteo - Renewguard (Atualizador exclusivo do Renewell)"},
    };
    for (const Case& c : cases) {
        Reset();
        UseProgram(c.Product + ".exe");
        auto service = c.Create();
        EXPECT_EQ(service->Name, c.Name);
        EXPECT_EQ(service->DisplayName, c.DisplayName);
        EXPECT_TRUE(service->Interactive);
        EXPECT_EQ(service->WaitHint, 5000u);
        EXPECT_EQ(service->RestartAttempts, 2u) << "restarted after its first and second failure";
        EXPECT_EQ(service->RestartDelay, 60000u) << "a minute later";
        ASSERT_NE(service->ConfigEntity(), nullptr);
        {
            TRunningService running(*service);
            ASSERT_TRUE(running.Reaches(TServiceStatus::Running));
            ASSERT_TRUE(running.Control(TServiceControl::Pause, TServiceStatus::Paused));
            ASSERT_TRUE(running.Control(TServiceControl::Continue, TServiceStatus::Running));
            ASSERT_TRUE(running.Control(TServiceControl::Stop, TServiceStatus::Stopped));
        }
        service->OnShutdown(*service);
        service->BeforeInstall(*service);
        service->AfterInstall(*service);
        service->BeforeUninstall(*service);
        service->AfterUninstall(*service);
        service.reset();

        const std::string s = c.ClassName + ".", n = c.Name;
        std::vector<std::string> expected = {
            "(i) " + s + "ServiceCreate: O serviço " + n + " foi criado",
            "(!) " + s + "ServiceStart: O serviço " + n + " foi iniciado",
            "(!) " + s + "ServicePause: O serviço " + n + " foi pausado",
            "(!) " + s + "ServiceContinue: O serviço " + n + " foi continuado",
            "(!) " + s + "ServiceStop: O serviço " + n + " foi parado",
            // Written before the manager hears "stopped"; the handlers below are called by
            // the test afterwards.
            "(i) " + s + "ServiceDestroy: O serviço " + n + " foi destruído",
            "(!) " + s + "ServiceShutdown: O serviço " + n + " foi colocado em shutdown",
            "(!) " + s + "ServiceBeforeInstall: Serviço " + n + " será instalado",
            "(!) " + s + "ServiceAfterInstall: O serviço " + n + " foi instalado",
            "(!) " + s + "ServiceBeforeUninstall: O serviço " + n + " será desinstalado",
            "(!) " + s + "ServiceAfterUninstall: O serviço " + n + " foi desinstalado",
        };
        // The module's own entries (a task run may interleave its banners).
        std::vector<std::string> own;
        for (const std::string& entry : Entries(c.Product))
            if (entry.compare(4, s.size(), s) == 0)
                own.push_back(entry);
        EXPECT_EQ(own, expected) << c.Product;
    }
}

TEST_F(ServiceModuleTest, RunOnceRunsTheTaskThroughItsOwnExecute) {
    struct Case {
        const char* Name;
        std::function<bool()> Work; // empty: the module has no task
        bool Succeeds;
    };
    const std::vector<Case> cases = {
        {"no task", nullptr, true},
        {"a run that succeeds", [] { return true; }, true},
        {"a run that fails", [] { return false; }, false},
        {"a run that raises", []() -> bool { throw platform::Exception("x"); }, false},
    };
    UseProgram("Probe.exe");
    for (const Case& c : cases) {
        TProbeModule module(c.Work);
        EXPECT_EQ(module.RunTasksOnce(), c.Succeeds) << c.Name;
    }
    auto entries = Entries("Probe");
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         "(i) TOutcomeTask.Execute: *** OUTCOME - EXECUÇÃO INICIADA ***"),
              3)
        << "the real banners are written";
}

TEST_F(ServiceModuleTest, TheConfiguredLevellingAppliesAfterTheCreationEntry) {
    UseProgram("Watchwell.exe", "[LOG]\r\nLevelling=3\r\n");
    auto service = std::make_unique<Vanteo::TWatchwellService>();
    {
        TRunningService running(*service);
        ASSERT_TRUE(running.Reaches(TServiceStatus::Running));
    }
    service.reset();
    EXPECT_EQ(Entries("Watchwell"),
              std::vector<std::string>{
                  "(i) TWatchwellService.ServiceCreate: O serviço WatchwellService foi criado"});
}

TEST_F(ServiceModuleTest, EveryRequestIsCarriedOutWhenItsEntryCannotBeWritten) {
    // A file where the logs folder should be: no entry can be written (a full disk, lost
    // permissions). The service still loads its configuration and obeys every request, and
    // the failure reaches the system's log once.
    testsupport::TSystemEvents events;
    UseProgram("Renewguard.exe", "[TIMERS]\r\nINSTALL_PROGRAM=3600000\r\n");
    testsupport::WriteFile(FFolder / "App/logs", "not a folder");
    auto service = std::make_unique<Vanteo::TRenewguardService>();
    ASSERT_NE(service->ConfigEntity(), nullptr);
    EXPECT_EQ(service->ConfigEntity()->Timers().InstallProgramInterval, 3600000u);
    {
        TRunningService running(*service);
        ASSERT_TRUE(running.Reaches(TServiceStatus::Running));
        ASSERT_TRUE(running.Control(TServiceControl::Pause, TServiceStatus::Paused));
        ASSERT_TRUE(running.Control(TServiceControl::Continue, TServiceStatus::Running));
        // Long enough for the task thread to try its run: the banner fails too.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(running.Control(TServiceControl::Stop, TServiceStatus::Stopped));
        EXPECT_TRUE(running.Host.Errors().empty()) << running.Host.Errors()[0];
        EXPECT_TRUE(running.Finish());
    }
    EXPECT_NO_THROW(service->OnShutdown(*service));
    EXPECT_NO_THROW(service->BeforeInstall(*service));
    EXPECT_NO_THROW(service->AfterInstall(*service)) << "an installation is not undone for a lost entry";
    EXPECT_NO_THROW(service->BeforeUninstall(*service));
    EXPECT_NO_THROW(service->AfterUninstall(*service));
    EXPECT_TRUE(platform::WaitForFreeThreads(5000));
    service.reset();
    const std::vector<std::string> expected = {
        "O log não pôde ser gravado: EInOutError: Unable to create directory \"" +
        platform::ExpandFileName(FFolder / "App/logs/Renewguard") + "\""};
    EXPECT_EQ(events.Texts(), expected);
    EXPECT_EQ(events.Sources(), std::vector<std::string>{"RenewguardService"}) << "the service's own source";
}

TEST_F(ServiceModuleTest, AFailedStartIsLoggedAsAnErrorNotAsStarted) {
    UseProgram("Probe.exe");
    TProbeModule module([] { return true; }, true);
    {
        TRunningService running(module);
        ASSERT_TRUE(Eventually([&] { return module.Terminated(); }));
        ASSERT_TRUE(running.Reaches(TServiceStatus::Stopped));
        EXPECT_EQ(running.Host.Errors(), std::vector<std::string>{"Service failed on start: sem tarefa"});
        EXPECT_FALSE(running.Finish()) << "the program ends with a failing exit code";
    }
    EXPECT_EQ(
        Entries("Probe"),
        (std::vector<std::string>{"(i) TProbeModule.ServiceCreate: O serviço ProbeService foi criado",
                                  "(x) TProbeModule.ServiceStart: O serviço ProbeService não pôde ser "
                                  "iniciado: Exception: sem tarefa",
                                  "(i) TProbeModule.ServiceDestroy: O serviço ProbeService foi destruído"}));
}

TEST_F(ServiceModuleTest, AStopLetsTheRunInProgressEndWhileStopPendingAndReportsStoppedLast) {
    struct TCase {
        const char* Name;
        std::uint32_t RunMilliseconds; // how long the run in progress still takes
        std::uint32_t FinishLimit;     // the most the stop may wait (the product's: 30 s)
        bool RunEndsFirst;
    };
    const TCase cases[] = {
        {"the run ends within the bound", 2500, 0xFFFFFFFF, true},
        {"the bound passes first", 6000, 2000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        UseProgram("Probe.exe");
        std::atomic<bool> runStarted{false}, runEnded{false};
        TProbeModule module([&] {
            runStarted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.RunMilliseconds));
            runEnded = true;
            return true;
        });
        module.LimitFinish(c.FinishLimit);
        // What the log and the run were when the manager heard "stopped".
        std::vector<std::string> entriesAtStopped;
        bool runEndedAtStopped = false;
        {
            TRunningService running(module, [&](TServiceStatus AStatus) {
                if (AStatus == TServiceStatus::Stopped) {
                    entriesAtStopped = Entries("Probe");
                    runEndedAtStopped = runEnded;
                }
            });
            ASSERT_TRUE(Eventually([&] { return runStarted.load(); }));
            const auto stopAt = std::chrono::steady_clock::now();
            module.PostControl(TServiceControl::Stop);
            ASSERT_TRUE(running.Reaches(TServiceStatus::StopPending));
            ASSERT_TRUE(running.Reaches(TServiceStatus::Stopped));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
            EXPECT_LT(seconds, std::min(c.RunMilliseconds, c.FinishLimit) / 1000.0 + 1.5);
            EXPECT_TRUE(running.Finish());
            // Stop-pending with a rising check point all along, "stopped" last.
            const auto reports = running.Host.Reports();
            std::vector<std::uint32_t> checkPoints;
            for (const auto& [status, checkPoint] : reports)
                if (status == TServiceStatus::StopPending)
                    checkPoints.push_back(checkPoint);
            EXPECT_GE(checkPoints.size(), 2u);
            EXPECT_TRUE(std::is_sorted(checkPoints.begin(), checkPoints.end()) &&
                        std::adjacent_find(checkPoints.begin(), checkPoints.end()) == checkPoints.end());
            EXPECT_EQ(reports.back(), std::make_pair(TServiceStatus::Stopped, std::uint32_t{0}));
        }
        EXPECT_EQ(runEndedAtStopped, c.RunEndsFirst);
        ASSERT_FALSE(entriesAtStopped.empty());
        EXPECT_EQ(entriesAtStopped.back(),
                  "(i) TProbeModule.ServiceDestroy: O serviço ProbeService foi destruído");
        // The run still under way is left to end by itself.
        EXPECT_TRUE(platform::WaitForFreeThreads(8000));
    }
}

TEST_F(ServiceModuleTest, AnUnreadableSuiteFileStartsTheServiceWithItsDefaults) {
    // Another program holds Vanteo.ini at boot (here: a folder in its place, unreadable in
    // both builds): the service starts with the defaults and says why.
    UseProgram("Watchwell.exe");
    const std::string ini = FFolder / "App/bin/Vanteo.ini";
    std::filesystem::create_directories(testsupport::FromUtf8(ini));
    // Logs the file's own KeepDays might keep: what could not be read removes nothing.
    const std::string oldLog = FFolder / "App/logs/Watchwell/Watchwell-2001-01-01.log";
    testsupport::WriteFile(oldLog, "old");
    testsupport::WriteFile(FFolder / ("App/logs/Watchwell/Watchwell-" + Yesterday() + ".log"), "recent");
    auto service = std::make_unique<Vanteo::TWatchwellService>();
    ASSERT_NE(service->ConfigEntity(), nullptr);
    EXPECT_EQ(service->ConfigEntity()->Timers().UploadDataInterval, 600000u);
    {
        TRunningService running(*service);
        ASSERT_TRUE(running.Reaches(TServiceStatus::Running));
    }
    service.reset();
    const auto entries = Entries("Watchwell");
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[1], "(!) TConfigController.Load: O arquivo " + ini +
                              " não pôde ser lido; serão usados os valores padrão do que ele contém: "
                              "EInOutError: Unable to read " +
                              ini);
    EXPECT_EQ(entries[2], "(!) TWatchwellService.ServiceStart: O serviço WatchwellService foi iniciado");
    EXPECT_TRUE(platform::FileExists(oldLog));
}

} // namespace
