// The scheduler of a service: a task thread that wakes once a second while the service
// runs and starts one short-lived worker per due task.
#pragma once

#include "Vanteo.Task.h"
#include "platform/ServiceApplication.h"
#include "platform/Thread.h"

#include <memory>
#include <vector>

namespace Vanteo {

class TTaskThread : public platform::TThread {
public:
    // Created suspended; the caller adds its tasks and then starts the thread, which frees
    // itself, its list and its tasks when its loop ends. The thread keeps the service's
    // status, not the service: a module destroyed first reads as terminated.
    explicit TTaskThread(const platform::TService* AService);
    ~TTaskThread() override;

    // The list takes the task; a missing task is ignored.
    void AddTask(std::unique_ptr<TCustomTask> ATask);
    const char* ClassName() const noexcept { return "TTaskThread"; }

    // One wake-up of the loop after its sleep: false when the loop must end.
    bool WakeUp();

protected:
    void Execute() override;
    virtual void Setup();
    virtual void RunTask(const std::shared_ptr<TCustomTask>& ATask);

private:
    // A worker keeps the task it runs alive, so a run still in progress when the loop ends
    // never works on a freed task.
    std::vector<std::shared_ptr<TCustomTask>> FTasks;
    std::shared_ptr<const platform::TServiceState> FService;
};

class TTaskWorker : public platform::TThread {
public:
    void SetTask(std::shared_ptr<TCustomTask> ATask) { FTask = std::move(ATask); }

protected:
    void Execute() override;

private:
    std::shared_ptr<TCustomTask> FTask;
};

} // namespace Vanteo
