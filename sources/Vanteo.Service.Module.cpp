#include "Vanteo.Service.Module.h"

#include "Logger.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Controllers.Service.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/LibrarySearch.h"
#include "platform/System.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace Vanteo {

using namespace Logger;

namespace {

// How long a stop (or the program end) waits for runs still in progress before it leaves
// without freeing what they use.
constexpr std::uint32_t KEndWaitMilliseconds = 30000;
// How often a waiting stop tells the manager it is still at work (well within the wait hint).
constexpr std::uint32_t KStillWorkingMilliseconds = 1000;

// Waits up to ALimit() ms for the self-freeing threads (the task thread, its workers) to end,
// calling AStillWorking between slices; the limit is read again at each slice, since the
// platform may cut it short meanwhile (a closed console). True when none is left.
bool WaitForRuns(const std::function<std::uint32_t()>& ALimit, const std::function<void()>& AStillWorking) {
    for (std::uint32_t waited = 0, limit; waited < (limit = ALimit());) {
        const std::uint32_t slice = std::min(KStillWorkingMilliseconds, limit - waited);
        if (platform::WaitForFreeThreads(slice))
            return true;
        waited += slice;
        AStillWorking();
    }
    return platform::RunningFreeThreads() == 0;
}

} // namespace

TCustomServiceModule::TCustomServiceModule(const char* AClassName, const std::string& AName,
                                           const std::string& ADisplayName)
    : FClassName(AClassName) {
    Name = AName;
    DisplayName = ADisplayName;
    // From the creation entry on, what the log file cannot take is reported under the
    // service's own event source.
    platform::SetEventSource(AName);
    Interactive = true;
    // Unattended: the manager restarts the service a minute after its first and second failure.
    RestartAttempts = 2;
    RestartDelay = 60000;
    OnStart = [this](TService& Sender, bool& Started) { ServiceStart(Sender, Started); };
    OnStop = [this](TService& Sender, bool& Stopped) { ServiceStop(Sender, Stopped); };
    OnPause = [this](TService& Sender, bool& Paused) { ServicePause(Sender, Paused); };
    OnContinue = [this](TService& Sender, bool& Continued) { ServiceContinue(Sender, Continued); };
    OnShutdown = [this](TService& Sender) { ServiceShutdown(Sender); };
    OnFinish = [this](TService& Sender, const std::function<void()>& AStillWorking) {
        ServiceFinish(Sender, AStillWorking);
    };
    BeforeInstall = [this](TService& Sender) { ServiceBeforeInstall(Sender); };
    AfterInstall = [this](TService& Sender) { ServiceAfterInstall(Sender); };
    BeforeUninstall = [this](TService& Sender) { ServiceBeforeUninstall(Sender); };
    AfterUninstall = [this](TService& Sender) { ServiceAfterUninstall(Sender); };
    try {
        ServiceCreate(*this);
    } catch (const std::exception& E) {
        platform::Application().HandleException(E);
    }
}

TCustomServiceModule::~TCustomServiceModule() {
    if (FDestroyed)
        return;
    try {
        ServiceDestroy(*this);
    } catch (const std::exception& E) {
        platform::Application().HandleException(E);
    }
}

namespace {

// Writes one lifecycle entry. The request is carried out whether or not it could be
// written: the writer has told the system's log already.
template <typename TWrite> void LifecycleEntry(TWrite AWrite) {
    try {
        AWrite();
    } catch (const std::exception&) {
    }
}

} // namespace

void TCustomServiceModule::ServiceCreate(platform::TService&) {
    LifecycleEntry([&] { LogHint(this, "ServiceCreate", "O serviço %s foi criado", {Name}); });
    FConfigEntity = ConfigController().Get(TUnreadableFile::UseDefaults);
    const TLogConfigEntity& log = FConfigEntity->Log();
    ConfigureLog(log.Levelling, log.CustomLevels, log.UseUTC);
    TLog::Instance().SetKeepDays(log.KeepDays);
}

void TCustomServiceModule::ServiceDestroy(platform::TService&) {
    LifecycleEntry([&] { LogHint(this, "ServiceDestroy", "O serviço %s foi destruído", {Name}); });
    FConfigEntity.reset();
}

void TCustomServiceModule::ServiceStart(platform::TService&, bool&) {
    // The entry says what happened, so it follows the start.
    try {
        StartTasks();
    } catch (const std::exception& E) {
        LifecycleEntry([&] {
            LogError(this, "ServiceStart", "O serviço %s não pôde ser iniciado: %s",
                     {Name, ExceptionText(E)});
        });
        throw;
    }
    LifecycleEntry([&] { LogWarning(this, "ServiceStart", "O serviço %s foi iniciado", {Name}); });
}

void TCustomServiceModule::ServiceStop(platform::TService&, bool&) {
    LifecycleEntry([&] { LogWarning(this, "ServiceStop", "O serviço %s foi parado", {Name}); });
}

void TCustomServiceModule::ServicePause(platform::TService&, bool&) {
    LifecycleEntry([&] { LogWarning(this, "ServicePause", "O serviço %s foi pausado", {Name}); });
}

void TCustomServiceModule::ServiceContinue(platform::TService&, bool&) {
    LifecycleEntry([&] { LogWarning(this, "ServiceContinue", "O serviço %s foi continuado", {Name}); });
}

void TCustomServiceModule::ServiceShutdown(platform::TService&) {
    LifecycleEntry(
        [&] { LogWarning(this, "ServiceShutdown", "O serviço %s foi colocado em shutdown", {Name}); });
}

void TCustomServiceModule::ServiceFinish(platform::TService&, const std::function<void()>& AStillWorking) {
    // A run in progress is not cancelled; it gets the bound to end in, then the destruction
    // entry is written either way, before the manager hears "stopped".
    WaitForRuns([this] { return std::min(KEndWaitMilliseconds, FinishLimit()); }, AStillWorking);
    ServiceDestroy(*this);
    FDestroyed = true;
}

void TCustomServiceModule::ServiceBeforeInstall(platform::TService&) {
    LifecycleEntry([&] { LogWarning(this, "ServiceBeforeInstall", "Serviço %s será instalado", {Name}); });
}

void TCustomServiceModule::ServiceAfterInstall(platform::TService&) {
    LifecycleEntry([&] { LogWarning(this, "ServiceAfterInstall", "O serviço %s foi instalado", {Name}); });
}

void TCustomServiceModule::ServiceBeforeUninstall(platform::TService&) {
    LifecycleEntry(
        [&] { LogWarning(this, "ServiceBeforeUninstall", "O serviço %s será desinstalado", {Name}); });
}

void TCustomServiceModule::ServiceAfterUninstall(platform::TService&) {
    LifecycleEntry(
        [&] { LogWarning(this, "ServiceAfterUninstall", "O serviço %s foi desinstalado", {Name}); });
}

const TConfigEntity& TCustomServiceModule::RequireConfig() const {
    // Without a configuration there is no interval to run the task by: the start fails in
    // order, and the framework reports it.
    if (!FConfigEntity)
        throw platform::Exception(
            platform::Format("Configuração não carregada; o serviço %s não pode ser iniciado", {Name}));
    return *FConfigEntity;
}

void TCustomServiceModule::StartTasks() {
    const TConfigEntity& config = RequireConfig();
    auto thread = std::make_unique<TTaskThread>(this);
    thread->AddTask(CreateTask(config));
    thread->Start();
    // From here on the thread belongs to itself.
    FTask = thread.release();
}

bool TCustomServiceModule::RunTasksOnce() {
    try {
        auto task = CreateTask(RequireConfig());
        return !task || task->Execute();
    } catch (const std::exception& E) {
        platform::Application().HandleException(E);
        return false;
    }
}

int EndServiceProgram(std::unique_ptr<TCustomServiceModule> AService, int AExitCode) {
    // A stop has waited its bound already.
    if (!platform::WaitForFreeThreads(AService->Finished() ? 0 : KEndWaitMilliseconds)) {
        // A run still under way uses the log writer: leave without freeing anything.
        std::fflush(nullptr);
        std::_Exit(AExitCode);
    }
    AService.reset();
    TServiceController::ReleaseInstance();
    TConfigController::ReleaseInstance();
    TLog::ReleaseInstance();
    return AExitCode;
}

int RunServiceProgram(int argc, char** argv, std::unique_ptr<TCustomServiceModule> (*ACreateModule)()) {
    // Before anything is loaded by a bare name: from the system folder only, never from the
    // current folder or PATH, which a less trusted account may write.
    const std::string searchWarning = platform::RestrictLibrarySearch();
    platform::SetCommandLineArguments(argc, argv);
    // Support: show the configuration as the service would load it, then stop.
    if (platform::FindCmdLineSwitch("SHOWCONFIG"))
        return ShowConfiguration(std::cout);
    platform::Application().Initialize();
    // Run by hand: whoever started it watches the entries on the console, from the first.
    // A service started by the manager has no one watching and writes only its file.
    const bool runOnce = platform::FindCmdLineSwitch("RUNONCE");
    if (runOnce || platform::FindCmdLineSwitch("CONSOLE"))
        TLog::Instance().SetConsoleEcho(true);
    std::unique_ptr<TCustomServiceModule> service = ACreateModule();
    if (!searchWarning.empty())
        LogWarning(*service, "RunServiceProgram", searchWarning);
    int exitCode;
    // The program's own switches; the framework reads "/INSTALL", "/UNINSTALL", "/SILENT"
    // and "/CONSOLE" in Run.
    if (runOnce)
        exitCode = service->RunTasksOnce() ? 0 : 1;
    else
        exitCode = platform::Application().Run(*service);
    return EndServiceProgram(std::move(service), exitCode);
}

} // namespace Vanteo
