// The periodic tasks and their scheduler, driven by a tick counter and a sleep that the
// tests control: no test waits through a real interval.
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Task.h"
#include "Vanteo.Threads.Task.h"
#include "platform/Exception.h"
#include "platform/ProcessLock.h"
#include "platform/ServiceApplication.h"
#include "platform/Shell.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using namespace Vanteo;

namespace {

using testsupport::Eventually;

// A task whose work the test chooses.
class TProbeTask : public TCustomTask {
public:
    using TCustomTask::TCustomTask;
    const char* ClassName() const noexcept override { return "TProbeTask"; }

    std::function<bool()> Work;
    // Shared with the test, which may still read it after the thread freed the task.
    std::shared_ptr<std::atomic<int>> Runs = std::make_shared<std::atomic<int>>(0);

protected:
    void Initialize() override { SetName("Probe task"); }
    bool DoExecute() override {
        Initialize();
        ++*Runs;
        return Work ? Work() : true;
    }
};

// A gate a run waits at until the test opens it.
class TGate {
public:
    void Open() {
        std::lock_guard lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    void Pass() {
        std::unique_lock lock(FLock);
        FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FOpen; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
};

// The clock of the process: the tick counter is a number the test sets, and every Sleep
// blocks until the test wakes it, moving the counter on by the time slept.
class TControlledClock {
public:
    TControlledClock() {
        platform::SetTickCountSource([this] { return FTick.load(); });
        platform::SetSleepHandler([this](std::uint32_t AMilliseconds) { Sleep(AMilliseconds); });
    }
    ~TControlledClock() {
        Release();
        platform::SetSleepHandler(nullptr);
        platform::SetTickCountSource(nullptr);
    }

    void SetTick(std::uint32_t ATick) { FTick = ATick; }
    std::uint32_t Tick() const { return FTick; }

    // Waits until a thread sleeps, lets it wake, and waits until that wake-up is done: the
    // thread sleeps again (or, with AThenEnds, has left its sleep for good). False when that
    // did not happen in time.
    bool WakeUp(bool AThenEnds = false) {
        std::unique_lock lock(FLock);
        if (!FChanged.wait_for(lock, std::chrono::seconds(5), [&] { return FSleepers > 0; }))
            return false;
        std::uint64_t served = FServed;
        ++FWakes;
        FChanged.notify_all();
        return FChanged.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return FServed > served && (AThenEnds || FSleepers > 0); });
    }
    // Every sleep returns at once from now on (so threads can end).
    void Release() {
        std::lock_guard lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    void Sleep(std::uint32_t AMilliseconds) {
        std::unique_lock lock(FLock);
        ++FSleepers;
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FReleased || FWakes > 0; });
        --FSleepers;
        if (FWakes > 0) {
            --FWakes;
            FTick += AMilliseconds;
        }
        ++FServed;
        FChanged.notify_all();
    }

    std::atomic<std::uint32_t> FTick{1000};
    std::mutex FLock;
    std::condition_variable FChanged;
    int FSleepers = 0;
    int FWakes = 0;
    std::uint64_t FServed = 0;
    bool FReleased = false;
};

class TRecordingHost : public platform::TServiceHost {
public:
    void ReportStatus(const platform::TService&) override {}
    void LogServiceError(const platform::TService&, const std::string&) override {}
};

class TaskTest : public testing::Test {
protected:
    void SetUp() override {
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride(FFolder / "App/bin/Watchwell.exe");
    }
    void TearDown() override {
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride("");
    }

    // Each entry of the day's log as "<icon> <sender and text>".
    std::vector<std::string> Entries() {
        return testsupport::LogEntries(Logger::TLog::Instance().FileName(platform::Now()));
    }

    TControlledClock FClock;
    testsupport::TTempFolder FFolder;
};

TEST_F(TaskTest, DueDependsOnTheTimeSinceTheLastRunAcrossTheWrap) {
    struct Case {
        const char* Name;
        std::uint32_t Interval;
        bool ExecuteOnStart;
        std::uint32_t CreatedAt;
        std::uint32_t Now;
        bool Due;
    };
    const Case cases[] = {
        {"execute on start", 60000, true, 5000, 5000, true},
        {"before the interval", 60000, false, 5000, 64999, false},
        {"at the interval", 60000, false, 5000, 65000, true},
        {"interval 0", 0, false, 5000, 5000, true},
        {"just before the wrap, not yet", 1000, false, 0xFFFFFF00u, 0x2E7u, false},
        {"just before the wrap, due", 1000, false, 0xFFFFFF00u, 0x2E8u, true},
        // 0 means "never ran": a stamp at tick 0 is kept as 1.
        {"stamped at tick 0", 1000, false, 0, 1000, false},
        {"stamped at tick 0, due", 1000, false, 0, 1001, true},
    };
    for (const Case& c : cases) {
        FClock.SetTick(c.CreatedAt);
        auto task = TCustomTask::Create<TProbeTask>(c.Interval, c.ExecuteOnStart);
        EXPECT_EQ(task->IsExecutableAt(c.Now), c.Due) << c.Name;
        EXPECT_EQ(task->Name(), "Probe task") << "Create names the task";
    }
}

TEST_F(TaskTest, ARunIsFramedAndTheNextIsDueOneIntervalAfterItsEnd) {
    struct Case {
        const char* Name;
        std::function<bool()> Work;
        bool Success;
        std::vector<std::string> Entries;
    };
    const std::string start = "(i) TProbeTask.Execute: *** PROBE TASK - EXECUÇÃO INICIADA ***";
    const std::string success = "(i) TProbeTask.Execute: *** PROBE TASK - EXECUÇÃO CONCLUÍDA COM SUCESSO ***";
    const std::string error = "(x) TProbeTask.Execute: *** PROBE TASK - EXECUÇÃO FINALIZADA COM ERRO ***";
    const std::string blank = "(i) TProbeTask.Execute: ";
    const std::string blankError = "(x) TProbeTask.Execute: ";
    const std::vector<Case> cases = {
        {"succeeds", [] { return true; }, true, {blank, start, blank, success}},
        {"fails", [] { return false; }, false, {blank, start, blankError, error}},
        {"raises",
         []() -> bool { throw platform::Exception("M"); },
         false,
         {blank, start, "[X] TProbeTask.Execute: Exception: M", blankError, error}},
        {"raises a conversion error",
         []() -> bool { throw platform::EConvertError("bad number"); },
         false,
         {blank, start, "[X] TProbeTask.Execute: EConvertError: bad number", blankError, error}},
    };
    for (const Case& c : cases) {
        Logger::TLog::ReleaseInstance();
        platform::RemoveFile(Logger::TLog::Instance().FileName(platform::Now()));
        FClock.SetTick(1000);
        auto task = TCustomTask::Create<TProbeTask>(5000, true);
        task->Work = [&] {
            FClock.SetTick(9000); // the run takes time: the stamp is its end
            return c.Work();
        };
        EXPECT_EQ(task->Execute(), c.Success) << c.Name;
        EXPECT_EQ(Entries(), c.Entries) << c.Name;
        EXPECT_EQ(task->LastRun(), 9000u) << c.Name;
        EXPECT_FALSE(task->IsRunning()) << c.Name;
        EXPECT_FALSE(task->IsExecutableAt(13999)) << c.Name;
        EXPECT_TRUE(task->IsExecutableAt(14000)) << c.Name;
        EXPECT_FALSE(task->Execute()) << c.Name << ": not due, nothing runs";
        EXPECT_EQ(*task->Runs, 1) << c.Name;
    }
}

TEST_F(TaskTest, AnUnwritableLogAbandonsTheRunAndLeavesTheTaskDue) {
    // A file where the logs folder should be: no log file can be created.
    testsupport::TSystemEvents events;
    testsupport::WriteFile(FFolder / "App/logs", "not a folder");
    auto task = TCustomTask::Create<TProbeTask>(5000, true);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_THROW(task->Execute(), platform::EInOutError);
    EXPECT_EQ(*task->Runs, 0);
    EXPECT_EQ(task->LastRun(), 0u);
    EXPECT_TRUE(task->IsExecutable()) << "the claim is released and nothing was stamped";
    ASSERT_EQ(events.Texts().size(), 1u) << "every attempt fails the same way, and that is told once";
    EXPECT_TRUE(
        events.Texts()[0].starts_with("O log não pôde ser gravado: EInOutError: Unable to create directory"))
        << events.Texts()[0];
}

TEST_F(TaskTest, ASecondExecuteDuringARunDoesNothing) {
    auto task = TCustomTask::Create<TProbeTask>(0, true);
    TGate gate;
    std::atomic<bool> inRun{false};
    task->Work = [&] {
        inRun = true;
        gate.Pass();
        return true;
    };
    std::thread first([&] { task->Execute(); });
    ASSERT_TRUE(Eventually([&] { return inRun.load(); }));
    EXPECT_TRUE(task->IsRunning());
    EXPECT_FALSE(task->IsExecutable());
    EXPECT_FALSE(task->Execute());
    gate.Open();
    first.join();
    EXPECT_EQ(*task->Runs, 1);
}

// The task runs of one program exclude each other across processes: this test program is
// started a second time to hold a run while the first tries its own.
constexpr const char* KHolderSwitch = "--vanteo-run-holder=";

std::string HolderFolderArgument() {
    for (const std::string& argument : platform::CommandLineArguments())
        if (argument.starts_with(KHolderSwitch))
            return argument.substr(std::string(KHolderSwitch).size());
    return {};
}

// Not a test of its own: the second process of OneProgramsRunsExcludeEachOtherAcrossProcesses.
TEST(TaskRunHolder, DISABLED_HoldsARunUntilReleased) {
    const std::string folder = HolderFolderArgument();
    ASSERT_FALSE(folder.empty()) << "started only by the test that needs a second process";
    platform::SetExecutablePathOverride(folder + platform::PathDelim + "Watchwell.exe");
    auto task = TCustomTask::Create<TProbeTask>(0, true);
    const std::string marker = folder + platform::PathDelim;
    task->Work = [&] {
        testsupport::WriteFile(marker + "holding", "");
        return Eventually([&] { return platform::FileExists(marker + "release"); }, std::chrono::seconds(60));
    };
    const bool ran = task->Execute();
    testsupport::WriteFile(marker + (ran ? "done" : "failed"), "");
}

TEST_F(TaskTest, OneProgramsRunsExcludeEachOtherAcrossProcesses) {
    const std::string folder = FFolder / "App/bin";
    platform::SetExecutablePathOverride("");
    const std::string program = platform::ExecutablePath(); // this test program itself
    platform::SetExecutablePathOverride(folder + platform::PathDelim + "Watchwell.exe");
    const std::string marker = folder + platform::PathDelim;
    std::filesystem::create_directories(testsupport::FromUtf8(folder));
    ASSERT_TRUE(platform::ShellOpen(
        program, "--gtest_brief=1 --gtest_filter=TaskRunHolder.* --gtest_also_run_disabled_tests \"" +
                     std::string(KHolderSwitch) + folder + "\""));
    ASSERT_TRUE(
        Eventually([&] { return platform::FileExists(marker + "holding"); }, std::chrono::seconds(60)))
        << "the second process never started its run";

    auto task = TCustomTask::Create<TProbeTask>(0, true);
    EXPECT_FALSE(task->Execute()) << "the other process holds the program's runs";
    EXPECT_FALSE(task->Execute());
    EXPECT_EQ(*task->Runs, 0);
    EXPECT_TRUE(task->IsExecutable()) << "still due: it runs as soon as the other run ends";

    testsupport::WriteFile(marker + "release", "");
    ASSERT_TRUE(Eventually([&] { return platform::FileExists(marker + "done"); }, std::chrono::seconds(60)))
        << "the second process did not finish its run";
    EXPECT_TRUE(task->Execute());
    EXPECT_EQ(*task->Runs, 1);

    const auto entries = Entries();
    const std::string skipped =
        "(!) TProbeTask.Execute: A execução de Probe task foi adiada: outro processo de "
        "Watchwell está executando a tarefa";
    EXPECT_EQ(std::count(entries.begin(), entries.end(), skipped), 1) << "said once, not at every try";
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         "(i) TProbeTask.Execute: *** PROBE TASK - EXECUÇÃO CONCLUÍDA COM SUCESSO ***"),
              2)
        << "both processes ran, one after the other";
}

// A lock that another account made first is never a silent postponement, nor a run without a
// lock: either the program's own lock is where no other account can make it first and the run
// goes on as usual, or the run fails with an Error naming the lock.
TEST_F(TaskTest, ALockMadeFirstByAnotherAccountIsAnErrorNamingIt) {
    std::filesystem::create_directories(testsupport::FromUtf8(FFolder / "App/bin"));
    const auto made = platform::MakeLockAsAnotherAccount("Watchwell.tasks");
    ASSERT_TRUE(made);
    auto task = TCustomTask::Create<TProbeTask>(60000, true);
    const bool ran = task->Execute();
    const auto entries = Entries();
    const auto count = [&](const std::string& AStart, const std::string& APart) {
        return std::count_if(entries.begin(), entries.end(), [&](const std::string& AEntry) {
            return AEntry.starts_with(AStart) && AEntry.find(APart) != std::string::npos;
        });
    };
    EXPECT_EQ(count("(!) TProbeTask.Execute: ", "foi adiada"), 0) << "not a silent postponement";
    EXPECT_EQ(count("(!) TProbeTask.Execute: ", "não está protegida"), 0) << "not a run without its lock";
    if (*task->Runs == 1) {
        EXPECT_TRUE(ran) << "the program's own lock, out of the other account's reach";
        return;
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(count("(x) TProbeTask.Execute: ", "Watchwell.tasks"), 1) << "an Error names the lock";
    EXPECT_EQ(count("(x) TProbeTask.Execute: ", "EXECUÇÃO FINALIZADA COM ERRO"), 1);
    EXPECT_FALSE(task->IsExecutable()) << "tried again one interval later, not at every wake-up";
}

// What each platform finds of its lock, judged alike; Wine cannot show another account's
// lock object, so the judgement is checked on the facts as Windows reports them.
TEST(ProcessLockJudgement, OnlyTheProgramsOwnLockIsTakenOrWaitedFor) {
    using TResult = platform::TProcessLock::TResult;
    struct TCase {
        const char* Name;
        platform::TProcessLock::TFacts Facts; // opened, existed, own, held
        TResult Result;
    };
    const TCase cases[] = {
        {"made now", {true, false, true, false}, TResult::Acquired},
        {"the program's own, free", {true, true, true, false}, TResult::Acquired},
        {"the program's own, held by another of its processes", {true, true, true, true}, TResult::Busy},
        {"made first by another account", {true, true, false, false}, TResult::Unavailable},
        {"made first by another account and held", {true, true, false, true}, TResult::Unavailable},
        {"there but not to be opened (access denied)", {false, true, false, false}, TResult::Unavailable},
        {"not to be made at all", {false, false, false, false}, TResult::Unavailable},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(platform::TProcessLock::Judge(c.Facts), c.Result) << c.Name;
}

// The scheduler against a real service thread of the framework, whose status the test
// moves with the same controls the Service Control Manager sends.
class TaskThreadTest : public TaskTest {
protected:
    void SetUp() override {
        TaskTest::SetUp();
        FServiceThread = std::thread([this] { FService.Execute(FHost); });
        ASSERT_TRUE(Eventually([&] { return FService.Status() == platform::TServiceStatus::Running; }));
    }
    void TearDown() override {
        if (!FService.Terminated())
            Control(platform::TServiceControl::Stop, platform::TServiceStatus::Stopped);
        FServiceThread.join();
        FClock.Release();
        EXPECT_TRUE(platform::WaitForFreeThreads(5000)) << "the task thread and its workers ended";
        TaskTest::TearDown();
    }

    void Control(platform::TServiceControl AControl, platform::TServiceStatus AStatus) {
        FService.PostControl(AControl);
        ASSERT_TRUE(Eventually([&] { return FService.Status() == AStatus; }));
    }
    // Starts a task thread holding ATask (nothing when it is empty).
    void StartThread(std::unique_ptr<TCustomTask> ATask) {
        auto thread = std::make_unique<TTaskThread>(&FService);
        thread->AddTask(std::move(ATask));
        thread->Start();
        thread.release();
    }
    // Waits until the runs started so far have ended (only the task thread is left).
    bool RunsEnded() {
        return Eventually([] { return platform::RunningFreeThreads() == 1; });
    }

    platform::TService FService;
    TRecordingHost FHost;
    std::thread FServiceThread;
};

TEST_F(TaskThreadTest, RunsDueTasksOnlyWhileTheServiceRuns) {
    FClock.SetTick(1000);
    auto owned = TCustomTask::Create<TProbeTask>(5000, true);
    TProbeTask* task = owned.get();
    auto runs = task->Runs;
    StartThread(std::move(owned));

    ASSERT_TRUE(FClock.WakeUp()); // tick 2000: due at once
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(*task->Runs, 1);
    EXPECT_EQ(task->LastRun(), 2000u);

    // Due again at 7000. The thread sleeps through the seconds at which it cannot be due: one
    // sleep up to 7000, or two when it decided while the first run was still under way.
    int wakeUps = 0;
    while (*task->Runs == 1 && wakeUps < 5) {
        ASSERT_TRUE(FClock.WakeUp());
        ++wakeUps;
        ASSERT_TRUE(RunsEnded());
    }
    EXPECT_EQ(*task->Runs, 2);
    EXPECT_EQ(FClock.Tick(), 7000u) << "the second run started when it became due";
    EXPECT_LE(wakeUps, 2) << "no wake-up at the seconds in between";

    Control(platform::TServiceControl::Pause, platform::TServiceStatus::Paused);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(FClock.WakeUp()); // long due, but paused
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(*task->Runs, 2);

    Control(platform::TServiceControl::Continue, platform::TServiceStatus::Running);
    ASSERT_TRUE(FClock.WakeUp());
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(*task->Runs, 3) << "the due task runs at the first wake-up after continue";

    Control(platform::TServiceControl::Stop, platform::TServiceStatus::Stopped);
    FClock.Release();
    EXPECT_TRUE(platform::WaitForFreeThreads(5000)) << "the thread ends at its next wake-up after the stop";
    EXPECT_EQ(*runs, 3) << "no run after the stop";
}

TEST_F(TaskThreadTest, SleepsUntilTheFirstTaskCanBeDue) {
    struct TTaskCase {
        std::uint32_t Interval;
        bool ExecuteOnStart;
        std::uint32_t CreatedAt; // the stamp of a task that did not execute on start
    };
    struct Case {
        const char* Name;
        std::vector<TTaskCase> Tasks;
        std::uint32_t Now;
        std::uint32_t Sleep;
    };
    const std::uint32_t wrap = 0xFFFFF000u;
    const Case cases[] = {
        {"never ran: due at once", {{5000, true, 0}}, 1000, 1000},
        {"just ran", {{5000, false, 1000}}, 1000, 5000},
        {"part of a second left: rounded up to whole seconds", {{5000, false, 1000}}, 3500, 3000},
        {"due", {{5000, false, 1000}}, 6000, 1000},
        {"long overdue", {{5000, false, 1000}}, 900000, 1000},
        {"interval 0", {{0, false, 1000}}, 1000, 1000},
        {"the default upload interval", {{600000, false, 1000}}, 1000, 600000},
        {"across the counter's wrap", {{10000, false, wrap}}, 0x400u, 5000},
        {"a day: an hour at most", {{86400000, false, 1000}}, 1000, 3600000},
        {"the earliest task decides", {{600000, false, 1000}, {5000, false, 1000}}, 2000, 4000},
        {"no task", {}, 1000, 3600000},
    };
    for (const Case& c : cases) {
        TTaskThread thread(&FService);
        for (const TTaskCase& t : c.Tasks) {
            FClock.SetTick(t.CreatedAt);
            thread.AddTask(TCustomTask::Create<TProbeTask>(t.Interval, t.ExecuteOnStart));
        }
        EXPECT_EQ(thread.NextSleep(c.Now), c.Sleep) << c.Name;
    }

    TTaskThread thread(&FService);
    thread.AddTask(TCustomTask::Create<TProbeTask>(0, true));
    Control(platform::TServiceControl::Pause, platform::TServiceStatus::Paused);
    EXPECT_EQ(thread.NextSleep(1000), 3600000u) << "paused: until the service changes";
}

TEST_F(TaskThreadTest, ALongRunIsNeverOverlapped) {
    FClock.SetTick(1000);
    auto owned = TCustomTask::Create<TProbeTask>(0, true);
    TProbeTask* task = owned.get();
    TGate gate;
    task->Work = [&] {
        gate.Pass();
        return true;
    };
    StartThread(std::move(owned));

    ASSERT_TRUE(FClock.WakeUp());
    ASSERT_TRUE(Eventually([&] { return task->IsRunning(); }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(FClock.WakeUp());
    EXPECT_EQ(platform::RunningFreeThreads(), 2u) << "no second worker while the run lasts";

    gate.Open();
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(task->LastRun(), 5000u);
    ASSERT_TRUE(FClock.WakeUp());
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(*task->Runs, 2) << "interval 0: due again at the next wake-up";
}

TEST_F(TaskThreadTest, ARunInProgressOutlivesTheThreadThatStartedIt) {
    FClock.SetTick(1000);
    auto owned = TCustomTask::Create<TProbeTask>(0, true);
    TProbeTask* task = owned.get();
    TGate gate;
    task->Work = [&] {
        gate.Pass();
        return true;
    };
    StartThread(std::move(owned));
    ASSERT_TRUE(FClock.WakeUp());
    ASSERT_TRUE(Eventually([&] { return task->IsRunning(); }));

    Control(platform::TServiceControl::Stop, platform::TServiceStatus::Stopped);
    ASSERT_TRUE(FClock.WakeUp(true)); // the thread leaves its loop and frees its list
    ASSERT_TRUE(Eventually([] { return platform::RunningFreeThreads() == 1; }))
        << "the task thread ended while the run goes on";
    gate.Open(); // the run ends on a task the worker still holds
    EXPECT_TRUE(platform::WaitForFreeThreads(5000));
}

TEST_F(TaskThreadTest, AThreadWithoutTasksWakesUntilTheStop) {
    StartThread(nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(FClock.WakeUp());
    EXPECT_EQ(platform::RunningFreeThreads(), 1u);
}

TEST_F(TaskThreadTest, AFailedWakeUpIsDroppedAndTheLoopGoesOn) {
    class TFailingOnceThread : public TTaskThread {
    public:
        using TTaskThread::TTaskThread;
        std::atomic<int> Calls{0};

    protected:
        void RunTask(const std::shared_ptr<TCustomTask>& ATask) override {
            if (Calls++ == 0)
                throw platform::EOSError("no thread", 8);
            TTaskThread::RunTask(ATask);
        }
    };
    FClock.SetTick(1000);
    auto owned = TCustomTask::Create<TProbeTask>(5000, true);
    TProbeTask* task = owned.get();
    auto thread = std::make_unique<TFailingOnceThread>(&FService);
    thread->AddTask(std::move(owned));
    thread->Start();
    thread.release();

    ASSERT_TRUE(FClock.WakeUp());
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(*task->Runs, 0);
    ASSERT_TRUE(FClock.WakeUp());
    ASSERT_TRUE(RunsEnded());
    EXPECT_EQ(*task->Runs, 1);
}

// The scheduler on the real clock: between runs it sleeps for as long as nothing can be due,
// and a change of the service wakes it at once.
class TaskThreadWakeUpTest : public testing::Test {
protected:
    void SetUp() override {
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride(FFolder / "App/bin/Watchwell.exe");
        FServiceThread = std::thread([this] { FService.Execute(FHost); });
        ASSERT_TRUE(Eventually([&] { return FService.Status() == platform::TServiceStatus::Running; }));
    }
    void TearDown() override {
        if (!FService.Terminated())
            Control(platform::TServiceControl::Stop, platform::TServiceStatus::Stopped);
        FServiceThread.join();
        EXPECT_TRUE(platform::WaitForFreeThreads(5000));
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride("");
    }
    void Control(platform::TServiceControl AControl, platform::TServiceStatus AStatus) {
        FService.PostControl(AControl);
        ASSERT_TRUE(Eventually([&] { return FService.Status() == AStatus; }));
    }
    // Starts a task thread with a task of the interval; answers its runs.
    std::shared_ptr<std::atomic<int>> StartThread(std::uint32_t AInterval, bool AExecuteOnStart = true) {
        auto task = TCustomTask::Create<TProbeTask>(AInterval, AExecuteOnStart);
        auto runs = task->Runs;
        auto thread = std::make_unique<TTaskThread>(&FService);
        thread->AddTask(std::move(task));
        thread->Start();
        thread.release();
        return runs;
    }
    bool RunsEnded() {
        return Eventually([] { return platform::RunningFreeThreads() == 1; });
    }

    testsupport::TTempFolder FFolder;
    platform::TService FService;
    TRecordingHost FHost;
    std::thread FServiceThread;
};

TEST_F(TaskThreadWakeUpTest, AStopEndsTheSleepUntilTheTaskIsDueAtOnce) {
    auto runs = StartThread(3600000, false);
    // After its first wake-up, a second after the start, the thread sleeps until the task is
    // due, an hour on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Control(platform::TServiceControl::Stop, platform::TServiceStatus::Stopped);
    EXPECT_TRUE(platform::WaitForFreeThreads(1000)) << "the thread ended with the stop";
    EXPECT_EQ(*runs, 0);
}

TEST_F(TaskThreadWakeUpTest, AContinueRunsTheTaskThatBecameDueWhilePaused) {
    auto runs = StartThread(1000);
    ASSERT_TRUE(Eventually([&] { return *runs == 1; }));
    Control(platform::TServiceControl::Pause, platform::TServiceStatus::Paused);
    ASSERT_TRUE(RunsEnded());
    const int before = *runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // due meanwhile
    EXPECT_EQ(*runs, before) << "no run while paused";
    Control(platform::TServiceControl::Continue, platform::TServiceStatus::Running);
    EXPECT_TRUE(Eventually([&] { return *runs > before; }, std::chrono::milliseconds(1500)))
        << "the paused thread, asleep until the service changed, ran the due task at the continue";
}

} // namespace
