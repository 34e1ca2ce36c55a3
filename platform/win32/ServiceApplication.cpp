// The Windows service application: registration with the Service Control Manager, the
// dispatcher, the control handler, status reports and the event log.
#include "platform/ServiceApplication.h"
#include "platform/Console.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The program's one service, as the dispatcher's entry points need it.
TService* GService = nullptr;
SERVICE_STATUS_HANDLE GStatusHandle = nullptr;
// Whether the dispatched service started; the process's exit code says so.
std::atomic<bool> GStarted{false};

void WriteOut(DWORD AHandle, const std::string& AText) {
    WriteConsoleLine(AHandle == STD_ERROR_HANDLE ? TConsoleStream::Error : TConsoleStream::Output, AText);
}

std::string ProgramName() {
    std::string path = ExecutablePath();
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

DWORD ServiceType(const TService& AService) {
    return SERVICE_WIN32_OWN_PROCESS | (AService.Interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
}

DWORD StateOf(TServiceStatus AStatus) {
    switch (AStatus) {
    case TServiceStatus::Stopped:
        return SERVICE_STOPPED;
    case TServiceStatus::StartPending:
        return SERVICE_START_PENDING;
    case TServiceStatus::StopPending:
        return SERVICE_STOP_PENDING;
    case TServiceStatus::Running:
        return SERVICE_RUNNING;
    case TServiceStatus::ContinuePending:
        return SERVICE_CONTINUE_PENDING;
    case TServiceStatus::PausePending:
        return SERVICE_PAUSE_PENDING;
    case TServiceStatus::Paused:
        return SERVICE_PAUSED;
    }
    return SERVICE_STOPPED;
}

class TManagerHost : public TServiceHost {
public:
    void ReportStatus(const TService& AService) override {
        SERVICE_STATUS status{};
        status.dwServiceType = ServiceType(AService);
        status.dwCurrentState = StateOf(AService.Status());
        // A stopped service accepts nothing: Wine keeps the last word it was told, and a stop
        // of a stopped service must be refused as not accepted.
        if (AService.Status() != TServiceStatus::StartPending &&
            AService.Status() != TServiceStatus::Stopped) {
            status.dwControlsAccepted = SERVICE_ACCEPT_SHUTDOWN;
            if (AService.AllowStop)
                status.dwControlsAccepted |= SERVICE_ACCEPT_STOP;
            if (AService.AllowPause)
                status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
        }
        if (FStartFailed && AService.Status() == TServiceStatus::Stopped) {
            // So that the manager tells whoever started the service that it failed.
            status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            status.dwServiceSpecificExitCode = 1;
        }
        status.dwCheckPoint = AService.CheckPoint();
        status.dwWaitHint = AService.WaitHint;
        SetServiceStatus(GStatusHandle, &status);
    }
    void LogServiceError(const TService& AService, const std::string& AText) override {
        if (AService.Status() == TServiceStatus::StartPending)
            FStartFailed = true;
        ReportSystemEvent(TEventType::Error, AText);
    }

private:
    bool FStartFailed = false;
};

class TConsoleHost : public TServiceHost {
public:
    void ReportStatus(const TService&) override {}
    void LogServiceError(const TService& AService, const std::string& AText) override {
        WriteOut(STD_ERROR_HANDLE, AService.Name + ": " + AText);
    }
};

// The most a stop may wait for a run at system shutdown.
constexpr std::uint32_t KShutdownFinishLimit = 3500;

void WINAPI ServiceController(DWORD ACtrlCode) {
    switch (ACtrlCode) {
    case SERVICE_CONTROL_STOP:
        GService->PostControl(TServiceControl::Stop);
        break;
    case SERVICE_CONTROL_PAUSE:
        GService->PostControl(TServiceControl::Pause);
        break;
    case SERVICE_CONTROL_CONTINUE:
        GService->PostControl(TServiceControl::Continue);
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        // At shutdown Windows ends services after WaitToKillServiceTimeout (5 s on recent
        // versions, 20 s on older ones), whatever they report: the stop fits the shorter.
        GService->LimitFinish(KShutdownFinishLimit);
        GService->PostControl(TServiceControl::Shutdown);
        break;
    case SERVICE_CONTROL_INTERROGATE:
        GService->PostControl(TServiceControl::Interrogate);
        break;
    default:
        break;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    GStatusHandle = RegisterServiceCtrlHandlerW(win32::Widen(GService->Name).c_str(), ServiceController);
    if (!GStatusHandle) {
        ReportSystemEvent(TEventType::Error, ServiceFailedText("start", SysErrorMessage(GetLastError())));
        return;
    }
    TManagerHost host;
    GService->ResetState();
    // The framework's service thread: it runs the handlers while this one waits.
    std::thread serviceThread([&] { GStarted = GService->Execute(host); });
    serviceThread.join();
}

// Windows ends a console process when its handler returns from a close, logoff or shutdown
// event, and at the latest about 5 seconds after the event (the console's own time-out):
// the stop's wait for a run in progress is cut to fit, and the handler holds the process
// until the stop has written its last entry.
constexpr std::uint32_t KConsoleEndFinishLimit = 3500;
constexpr std::uint32_t KConsoleEndHold = 4500;

BOOL WINAPI ConsoleControl(DWORD ACtrlType) {
    TService* service = GService;
    switch (ACtrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (service)
            service->PostControl(TServiceControl::Stop);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (service) {
            // The state outlives the service object, whatever the main thread does meanwhile.
            const std::shared_ptr<const TServiceState> state = service->State();
            service->LimitFinish(KConsoleEndFinishLimit);
            service->PostControl(TServiceControl::Stop);
            WaitUntilFinished(state, KConsoleEndHold);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

std::string ErrorText(const std::exception& E) {
    return E.what();
}

class TServiceManagerHandle {
public:
    explicit TServiceManagerHandle(SC_HANDLE AHandle) : FHandle(AHandle) {}
    ~TServiceManagerHandle() {
        if (FHandle)
            CloseServiceHandle(FHandle);
    }
    TServiceManagerHandle(const TServiceManagerHandle&) = delete;
    TServiceManagerHandle& operator=(const TServiceManagerHandle&) = delete;
    SC_HANDLE Get() const { return FHandle; }

private:
    SC_HANDLE FHandle;
};

// What the services console and "sc qc" show for the service.
void SetDescription(SC_HANDLE AService, const std::string& ADescription) {
    if (ADescription.empty())
        return;
    std::wstring text = win32::Widen(ADescription);
    SERVICE_DESCRIPTIONW description{text.data()};
    if (!ChangeServiceConfig2W(AService, SERVICE_CONFIG_DESCRIPTION, &description))
        RaiseLastOSError(GetLastError());
}

// Restarts after failures, as the service's settings ask.
void SetRecovery(SC_HANDLE AService, const TService& ASettings) {
    std::vector<TRecoveryAction> steps = RecoveryActions(ASettings);
    if (steps.empty())
        return;
    std::vector<SC_ACTION> actions;
    for (const TRecoveryAction& step : steps)
        actions.push_back(SC_ACTION{step.Restart ? SC_ACTION_RESTART : SC_ACTION_NONE, step.Delay});
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = KRecoveryResetPeriod;
    failure.cActions = static_cast<DWORD>(actions.size());
    failure.lpsaActions = actions.data();
    if (!ChangeServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        RaiseLastOSError(GetLastError());
    // A stop with an error (a failed start) counts as a failure too. A manager that does not
    // know this setting restarts only after crashes.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!ChangeServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) &&
        GetLastError() != ERROR_INVALID_LEVEL)
        RaiseLastOSError(GetLastError());
}

void RegisterService(TService& AService) {
    TServiceManagerHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager.Get())
        RaiseLastOSError(GetLastError());
    if (AService.BeforeInstall)
        AService.BeforeInstall(AService);
    std::string path = ExecutablePath();
    // The manager splits an unquoted path at its first blank.
    if (path.find(' ') != std::string::npos)
        path = "\"" + path + "\"";
    TServiceManagerHandle service(CreateServiceW(
        manager.Get(), win32::Widen(AService.Name).c_str(), win32::Widen(AService.DisplayName).c_str(),
        SERVICE_ALL_ACCESS, ServiceType(AService), SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
        win32::Widen(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service.Get())
        RaiseLastOSError(GetLastError());
    try {
        SetDescription(service.Get(), AService.Description);
        SetRecovery(service.Get(), AService);
        // Event Viewer finds the texts of the service's events through its source.
        InstallEventSource(AService.Name, ExecutablePath());
        if (AService.AfterInstall)
            AService.AfterInstall(AService);
    } catch (...) {
        // A registration whose recovery, event source or after-install step failed is not
        // left behind.
        DeleteService(service.Get());
        try {
            UninstallEventSource(AService.Name);
        } catch (const std::exception&) {
        }
        throw;
    }
}

void UnregisterService(TService& AService) {
    TServiceManagerHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.Get())
        RaiseLastOSError(GetLastError());
    if (AService.BeforeUninstall)
        AService.BeforeUninstall(AService);
    TServiceManagerHandle service(OpenServiceW(manager.Get(), win32::Widen(AService.Name).c_str(), DELETE));
    if (!service.Get())
        RaiseLastOSError(GetLastError());
    // Before the service goes: a failure here leaves everything for another "/UNINSTALL".
    UninstallEventSource(AService.Name);
    if (!DeleteService(service.Get()))
        RaiseLastOSError(GetLastError());
    if (AService.AfterUninstall)
        AService.AfterUninstall(AService);
}

} // namespace

int TServiceApplication::Install(TService& AService, bool AInstall, bool ASilent) {
    try {
        if (AInstall)
            RegisterService(AService);
        else
            UnregisterService(AService);
    } catch (const std::exception& E) {
        WriteOut(STD_ERROR_HANDLE, Format(AInstall ? "Service \"%s\" failed to install with error: \"%s\""
                                                   : "Service \"%s\" failed to uninstall with error: \"%s\"",
                                          {AService.DisplayName, ErrorText(E)}));
        return 1;
    }
    if (!ASilent)
        WriteOut(STD_OUTPUT_HANDLE,
                 AInstall ? "Service installed successfully" : "Service uninstalled successfully");
    return 0;
}

bool TServiceApplication::HasServiceManager() {
    return true;
}

namespace {

int RunInConsole(TService& AService) {
    TConsoleHost host;
    AService.ResetState();
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    bool started = false;
    std::thread serviceThread([&] { started = AService.Execute(host); });
    serviceThread.join();
    SetConsoleCtrlHandler(ConsoleControl, FALSE);
    // A service that could not start is a failed run of the program.
    return started ? 0 : 1;
}

int Dispatch(TService& AService) {
    std::wstring name = win32::Widen(AService.Name);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    GStarted = false;
    if (StartServiceCtrlDispatcherW(table))
        return GStarted ? 0 : 1;
    DWORD error = GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        std::string program = ProgramName();
        WriteOut(STD_ERROR_HANDLE,
                 Format("%s is a Windows service and was not started by the Service Control Manager.\r\n"
                        "Register it with \"%s /INSTALL\" (add /SILENT to suppress the success "
                        "message) and start it with \"net start %s\",\r\n"
                        "or run it in the foreground with \"%s /CONSOLE\" (Ctrl+C stops it).",
                        {program, program, AService.Name, program}));
        return 2;
    }
    WriteOut(STD_ERROR_HANDLE, ServiceFailedText("execute", SysErrorMessage(error)));
    return 1;
}

} // namespace

int TServiceApplication::Run(TService& AService) {
    GService = &AService;
    SetEventSource(AService.Name);
    int result;
    bool install = FindCmdLineSwitch("INSTALL");
    if (install || FindCmdLineSwitch("UNINSTALL"))
        result = Install(AService, install, FindCmdLineSwitch("SILENT"));
    else if (FindCmdLineSwitch("CONSOLE"))
        result = RunInConsole(AService);
    else
        result = Dispatch(AService);
    GService = nullptr;
    return result;
}

void TServiceApplication::HandleException(const std::exception& E) {
    const auto* error = dynamic_cast<const Exception*>(&E);
    std::string text = std::string(error ? error->ClassName() : "Exception") + ": " + E.what();
    ReportSystemEvent(TEventType::Error, text);
    WriteOut(STD_ERROR_HANDLE, text);
}

} // namespace platform
