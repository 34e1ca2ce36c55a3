#include "Vanteo.Threads.Task.h"

#include "platform/System.h"

namespace Vanteo {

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

void TTaskThread::Execute() {
    for (;;) {
        try {
            platform::Sleep(1000);
            if (!WakeUp())
                return;
        } catch (...) {
            // Whatever failed (a thread that could not be created) is tried again at the
            // next wake-up.
        }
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
    if (FTask && FTask->IsExecutable())
        FTask->Execute();
}

} // namespace Vanteo
