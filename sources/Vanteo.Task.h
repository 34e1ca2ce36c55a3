// The base of the periodic tasks: a name, an interval, the end of the last run, and one
// framed run at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform {
class TProcessLock;
}

namespace Vanteo {

class TCustomTask {
public:
    // A task is created through Create, which runs Initialize on the finished object (a
    // constructor cannot reach the concrete task's Initialize).
    template <typename TTask, typename... TArgs> static std::unique_ptr<TTask> Create(TArgs&&... AArgs) {
        auto task = std::make_unique<TTask>(std::forward<TArgs>(AArgs)...);
        task->Reset();
        return task;
    }

    TCustomTask() = default;
    // Due at once when AExecuteOnStart, else AIntervalValue ms from now.
    TCustomTask(std::uint32_t AIntervalValue, bool AExecuteOnStart);
    virtual ~TCustomTask() = default;
    TCustomTask(const TCustomTask&) = delete;
    TCustomTask& operator=(const TCustomTask&) = delete;

    virtual const char* ClassName() const noexcept = 0;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
    std::uint32_t Interval() const { return FInterval; }
    std::uint32_t LastRun() const { return FLastRun; }
    bool IsRunning() const { return FIsRunning; }
    bool IsDisabled() const { return FIsDisabled; }

    // Whether the task is due at the current tick.
    bool IsExecutable() const;
    // Whether the task is due at the tick ANow (the decision itself, for any tick).
    bool IsExecutableAt(std::uint32_t ANow) const;
    // One framed run when the task is due, not claimed by another run and no other process
    // of this program is running its tasks (that skip is logged once, and the task stays
    // due). True when a run took place and succeeded. An error of the log writer passes on
    // after the run's end is stamped and the claim released.
    bool Execute();

    // Clears the disabled flag and the claim and names the task.
    virtual void Reset();

protected:
    // Sets Name; every concrete task also calls it first in DoExecute.
    virtual void Initialize() = 0;
    // The task's work: true when it succeeded.
    virtual bool DoExecute() = 0;
    virtual void BeginRun();
    virtual void EndRun();

private:
    // Whether the run goes on: with the lock, or failing with ARefusal (a lock that is not the
    // program's own); false while another process of the program runs it.
    bool TakeRunLock(platform::TProcessLock& ALock, std::string& ARefusal);
    // The run between its banners; a run without its lock (ALockRefusal) fails at once.
    bool FramedRun(const std::string& ALockRefusal);

    std::string FName;
    std::uint32_t FInterval = 0;
    std::atomic<std::uint32_t> FLastRun{0};
    std::atomic<bool> FIsRunning{false};
    std::atomic<bool> FIsDisabled{false};
    std::atomic<bool> FExecuting{false};
    // A run skipped because another process held the lock has been logged.
    std::atomic<bool> FSkipLogged{false};
};

// The stamp of a run that ends at tick ATick. 0 is kept for "never ran", so a run that
// ends exactly when the counter wraps is stamped 1 ms later instead of becoming due at once.
std::uint32_t RunStamp(std::uint32_t ATick);

} // namespace Vanteo
