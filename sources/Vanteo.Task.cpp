#include "Vanteo.Task.h"

#include "Logger.h"
#include "Vanteo.Utils.h"
#include "platform/ProcessLock.h"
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

namespace {

// The running program's name without its extension ("Renewguard").
std::string ProgramName() {
    std::string program = ExtractFileName(platform::ExecutablePath());
    std::size_t dot = program.find_last_of('.');
    return dot == std::string::npos ? program : program.substr(0, dot);
}

// The lock of this program's task runs across its processes.
std::string RunLockName() {
    return ProgramName() + ".tasks";
}

} // namespace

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
        // The process the manager is replacing may still be finishing a run of this program
        // (the program end waits up to 30 s for it): the two never run at once.
        platform::TProcessLock runLock(RunLockName());
        std::string lockRefusal;
        if (TakeRunLock(runLock, lockRefusal))
            success = FramedRun(lockRefusal);
    } catch (...) {
        failure = std::current_exception();
    }
    FExecuting = false;
    if (failure)
        std::rethrow_exception(failure);
    return success;
}

bool TCustomTask::TakeRunLock(platform::TProcessLock& ALock, std::string& ARefusal) {
    switch (ALock.TryAcquire(ARefusal)) {
    case platform::TProcessLock::TResult::Acquired:
        FSkipLogged = false;
        ARefusal.clear();
        return true;
    case platform::TProcessLock::TResult::Busy:
        // The task stays due and is tried at every wake-up: said once, not every second.
        if (!FSkipLogged.exchange(true))
            LogWarning(this, "Execute",
                       "A execução de %s foi adiada: outro processo de %s está executando a tarefa",
                       {FName, ProgramName()});
        return false;
    case platform::TProcessLock::TResult::Unavailable:
        break;
    }
    // A lock that is not the program's own could be held against every run: the run fails,
    // saying so, and is tried again one interval later.
    FSkipLogged = false;
    if (ARefusal.empty())
        ARefusal = RunLockName();
    return true;
}

// The run between its banners; the end is stamped and shown however the run ended.
bool TCustomTask::FramedRun(const std::string& ALockRefusal) {
    bool success = false;
    std::exception_ptr failure;
    try {
        LogHint(this, "Execute", "*** %s - EXECUÇÃO INICIADA ***", {platform::UpperCase(FName)},
                BlankLineBefore);
        BeginRun();
        try {
            if (ALockRefusal.empty())
                success = DoExecute();
            else
                LogError(this, "Execute",
                         "A execução de %s não pôde obter a trava que a protege de outro processo: %s",
                         {FName, ALockRefusal});
        } catch (const std::exception& E) {
            LogCritical(this, "Execute", E);
        }
    } catch (...) {
        failure = std::current_exception();
    }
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
    if (failure)
        std::rethrow_exception(failure);
    return success;
}

} // namespace Vanteo
