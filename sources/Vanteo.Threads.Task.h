// The scheduler of a service: a task thread that wakes in steps of one second while the
// service runs and starts one short-lived worker per due task. It sleeps through the steps at
// which nothing can happen (no task can be due yet, or the service is paused), and a change
// of the service's status or its stop wakes it at once: an idle service does not wake at all
// between runs, and still starts each run within a second of it becoming due.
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
    // How long the loop may sleep after a wake-up at tick ANow: one step while a task is due
    // or running (its end decides when it is due again), else the whole steps until the first
    // task can be due; while the service is not running, or without tasks, until a change of
    // the service (at most an hour).
    std::uint32_t NextSleep(std::uint32_t ANow) const;
    // Also wakes the loop, so that it ends at once.
    void Terminate() override;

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
