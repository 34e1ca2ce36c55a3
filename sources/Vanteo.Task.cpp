#include "Vanteo.Task.h"

#include "Logger.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace Vanteo {

using namespace Logger;

std::uint32_t RunStamp(std::uint32_t ATick) {
    return ATick == 0 ? 1 : ATick;
}

TCustomTask::TCustomTask(std::uint32_t AIntervalValue, bool AExecuteOnStart)
    : FInterval(AIntervalValue), FLastRun(AExecuteOnStart ? 0 : RunStamp(platform::TickCount())) {}

void TCustomTask::Reset() {
    FIsDisabled = false;
    FExecuting = false;
    Initialize();
}

bool TCustomTask::IsExecutable() const {
    return IsExecutableAt(platform::TickCount());
}

bool TCustomTask::IsExecutableAt(std::uint32_t ANow) const {
    if (FIsRunning || FIsDisabled)
        return false;
    std::uint32_t lastRun = FLastRun;
    if (lastRun == 0)
        return true;
    // Unsigned subtraction is the elapsed time modulo 2^32, across the counter's wrap too.
    return static_cast<std::uint32_t>(ANow - lastRun) >= FInterval;
}

void TCustomTask::BeginRun() {
    FIsRunning = true;
}

void TCustomTask::EndRun() {
    if (FIsRunning)
        FLastRun = RunStamp(platform::TickCount());
    FIsRunning = false;
}

bool TCustomTask::Execute() {
    bool unclaimed = false;
    if (!FExecuting.compare_exchange_strong(unclaimed, true))
        return false;
    // Asked again under the claim: a run that ended between an earlier look and the claim
    // has made the task wait again.
    if (!IsExecutable()) {
        FExecuting = false;
        return false;
    }

    bool success = false;
    std::exception_ptr failure;
    try {
        LogHint(this, "Execute", "*** %s - EXECUÇÃO INICIADA ***", {platform::UpperCase(FName)},
                BlankLineBefore);
        BeginRun();
        try {
            success = DoExecute();
        } catch (const std::exception& E) {
            LogCritical(this, "Execute", E);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The end of the run is stamped and shown however the run ended.
    try {
        EndRun();
        if (success)
            LogHint(this, "Execute", "*** %s - EXECUÇÃO CONCLUÍDA COM SUCESSO ***",
                    {platform::UpperCase(FName)}, BlankLineBefore);
        else
            LogError(this, "Execute", "*** %s - EXECUÇÃO FINALIZADA COM ERRO ***",
                     {platform::UpperCase(FName)}, BlankLineBefore);
    } catch (...) {
        failure = std::current_exception();
    }
    FExecuting = false;
    if (failure)
        std::rethrow_exception(failure);
    return success;
}

} // namespace Vanteo
