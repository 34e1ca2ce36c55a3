#include "Vanteo.Threads.Task.h"

#include "platform/Exception.h"
#include "platform/System.h"

#include <algorithm>

namespace Vanteo {

namespace {

// The loop's step: a run starts within one step of becoming due.
constexpr std::uint32_t KStep = 1000;
// The longest sleep while nothing can become due; a change of the service ends it sooner.
constexpr std::uint32_t KLongestSleep = 3600000;

// Whole steps until the task can be due at the earliest. The stamp is read once: a run that
// ends meanwhile stamps a tick after ANow, which reads as due (one step), never as far off.
std::uint32_t SleepUntilDue(const TCustomTask& ATask, std::uint32_t ANow) {
    if (ATask.IsDisabled())
        return KLongestSleep;
    const std::uint32_t lastRun = ATask.LastRun();
    if (ATask.IsRunning() || lastRun == 0)
        return KStep;
    // Unsigned subtraction: the elapsed time modulo 2^32, across the counter's wrap too.
    const std::uint32_t elapsed = ANow - lastRun;
    if (elapsed >= ATask.Interval())
        return KStep;
    const std::uint64_t steps = (std::uint64_t{ATask.Interval() - elapsed} + KStep - 1) / KStep;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(steps * KStep, KLongestSleep));
}

} // namespace

TTaskThread::TTaskThread(const platform::TService* AService)
    : FService(AService ? AService->State() : nullptr) {
    TTaskThread::Setup();
}

TTaskThread::~TTaskThread() = default;

void TTaskThread::Setup() {
    FTasks.clear();
    SetFreeOnTerminate(true);
}

void TTaskThread::AddTask(std::unique_ptr<TCustomTask> ATask) {
    if (ATask)
        FTasks.push_back(std::move(ATask));
}

bool TTaskThread::WakeUp() {
    if (Terminated() || !FService || FService->Terminated)
        return false;
    if (FService->Status != platform::TServiceStatus::Running)
        return true;
    for (const auto& task : FTasks)
        RunTask(task);
    return true;
}

std::uint32_t TTaskThread::NextSleep(std::uint32_t ANow) const {
    if (!FService || FService->Status != platform::TServiceStatus::Running)
        return KLongestSleep;
    std::uint32_t sleep = KLongestSleep;
    for (const auto& task : FTasks)
        sleep = std::min(sleep, SleepUntilDue(*task, ANow));
    return sleep;
}

void TTaskThread::Terminate() {
    platform::TThread::Terminate();
    if (FService)
        FService->Changes.Wake();
}

void TTaskThread::Execute() {
    // The first wake-up comes one step after the start, whatever the service does meanwhile.
    platform::Sleep(KStep);
    for (;;) {
        // Read before the state is: a change from here on cuts the sleep short.
        const std::uint64_t generation = FService ? FService->Changes.Generation() : 0;
        std::uint32_t sleep = KStep;
        try {
            if (!WakeUp())
                return;
            sleep = NextSleep(platform::TickCount());
        } catch (...) {
            // Whatever failed (a thread that could not be created) is tried again at the
            // next step.
        }
        FService->Changes.Sleep(generation, sleep);
    }
}

void TTaskThread::RunTask(const std::shared_ptr<TCustomTask>& ATask) {
    if (!ATask || !ATask->IsExecutable())
        return;
    auto worker = std::make_unique<TTaskWorker>();
    worker->SetFreeOnTerminate(true);
    worker->SetTask(ATask);
    worker->Start();
    // From here on the worker belongs to its own thread.
    worker.release();
}

void TTaskWorker::Execute() {
    if (!FTask || !FTask->IsExecutable())
        return;
    try {
        FTask->Execute();
    } catch (const platform::EInOutError&) {
        // The run's own entries could not be written: the log writer has told the system's
        // log already, once. Anything else is the thread's to report.
    }
}

} // namespace Vanteo
