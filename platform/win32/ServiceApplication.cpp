// The Windows service application: registration with the Service Control Manager, the
// dispatcher, the control handler, status reports and the event log.
#include "platform/ServiceApplication.h"
#include "platform/Console.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/TestBuild.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The program's one service, as the dispatcher's entry point needs it (the main thread waits
// in the dispatcher meanwhile).
TService* GService = nullptr;
// What the handlers Windows calls on its own threads act on: withdrawn before the service goes.
TControlTarget GTarget;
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

const char* RequestName(DWORD ACtrlCode) {
    switch (ACtrlCode) {
    case SERVICE_CONTROL_STOP:
        return "stop";
    case SERVICE_CONTROL_PAUSE:
        return "pause";
    case SERVICE_CONTROL_CONTINUE:
        return "continue";
    case SERVICE_CONTROL_SHUTDOWN:
        return "shutdown";
    default:
        return "interrogate";
    }
}

void PostManagerControl(TService& AService, DWORD ACtrlCode) {
    switch (ACtrlCode) {
    case SERVICE_CONTROL_STOP:
        AService.PostControl(TServiceControl::Stop);
        break;
    case SERVICE_CONTROL_PAUSE:
        AService.PostControl(TServiceControl::Pause);
        break;
    case SERVICE_CONTROL_CONTINUE:
        AService.PostControl(TServiceControl::Continue);
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        // At shutdown Windows ends services after WaitToKillServiceTimeout (5 s on recent
        // versions, 20 s on older ones), whatever they report: the stop fits the shorter.
        AService.LimitFinish(KShutdownFinishLimit);
        AService.PostControl(TServiceControl::Shutdown);
        break;
    case SERVICE_CONTROL_INTERROGATE:
        AService.PostControl(TServiceControl::Interrogate);
        break;
    default:
        break;
    }
}

// Called in a catch block at a boundary of the service: the event log is told. Never raises.
void ReportManagerFailure(const char* ARequest) noexcept {
    try {
        ReportSystemEvent(TEventType::Error, ServiceFailedText(ARequest, CurrentExceptionText()));
    } catch (...) {
    }
}

// Called by Windows on the dispatcher's thread. Nothing may leave it: the 32-bit build's
// unwinding cannot cross Windows' own frames, and the process would end. A control that
// could not be posted is reported; the service goes on as it was.
void WINAPI ServiceController(DWORD ACtrlCode) {
    try {
        TestPoint("service-control");
        GTarget.Use([&](TService& AService) { PostManagerControl(AService, ACtrlCode); });
    } catch (...) {
        ReportManagerFailure(RequestName(ACtrlCode));
    }
}

// The manager is told that the service stopped with an error, when ServiceMain could not
// run it to its end.
void ReportStoppedWithError() noexcept {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = 1;
    SetServiceStatus(GStatusHandle, &status);
}

// ServiceMain's own thread is the framework's service thread: it runs the handlers until the
// service stops. (A thread of its own, with ServiceMain waiting for it, would cost an idle
// service one more thread for nothing.) What escapes it ends the service's own threads
// (Abandon) and is reported by ServiceMain.
void RunServiceThread(TServiceHost& AHost) {
    try {
        TestPoint("service-thread");
        GStarted = GService->Execute(AHost);
    } catch (...) {
        GService->Abandon();
        throw;
    }
}

// Called by Windows on a thread of the dispatcher's. Nothing may leave it (see
// ServiceController): a failure is reported, and the manager hears that the service stopped
// with an error.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
    const char* request = "start";
    try {
        GStatusHandle = RegisterServiceCtrlHandlerW(win32::Widen(GService->Name).c_str(), ServiceController);
        if (!GStatusHandle) {
            ReportSystemEvent(TEventType::Error, ServiceFailedText("start", SysErrorMessage(GetLastError())));
            return;
        }
        TestPoint("service-main");
        TManagerHost host;
        GService->ResetState();
        request = "execute";
        RunServiceThread(host);
    } catch (...) {
        ReportManagerFailure(request);
        if (GStatusHandle)
            ReportStoppedWithError();
    }
}

// Windows ends a console process when its handler returns from a close, logoff or shutdown
// event, and at the latest about 5 seconds after the event (the console's own time-out):
// the stop's wait for a run in progress is cut to fit, and the handler holds the process
// until the stop has written its last entry. The session window below answers the end of
// the session the same way.
constexpr std::uint32_t KConsoleEndFinishLimit = 3500;
constexpr std::uint32_t KConsoleEndHold = 4500;

// The stop at the end of the console or the session, held until the service has finished
// (its state outlives the service object, whatever the main thread does meanwhile).
void StopForTheEnd() {
    std::shared_ptr<const TServiceState> state;
    GTarget.Use([&](TService& AService) {
        state = AService.State();
        AService.LimitFinish(KConsoleEndFinishLimit);
        AService.PostControl(TServiceControl::Stop);
    });
    if (state)
        WaitUntilFinished(state, KConsoleEndHold);
}

BOOL HandleConsoleEvent(DWORD ACtrlType) {
    switch (ACtrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        GTarget.Use([](TService& AService) { AService.PostControl(TServiceControl::Stop); });
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        StopForTheEnd();
        return TRUE;
    default:
        return FALSE;
    }
}

// Called in a catch block at a boundary of the console host: said where the console host
// says its other failures. Never raises.
void ReportConsoleFailure(const char* ARequest) noexcept {
    try {
        WriteOut(STD_ERROR_HANDLE,
                 EventSource() + ": " + ServiceFailedText(ARequest, CurrentExceptionText()));
    } catch (...) {
    }
}

// Called by Windows on a thread of its own. Nothing may leave it (see ServiceController): an
// event whose stop could not be posted is reported and taken as handled, so that the process
// goes on and the next Ctrl+C tries again.
BOOL WINAPI ConsoleControl(DWORD ACtrlType) {
    try {
        TestPoint("console-control");
        return HandleConsoleEvent(ACtrlType);
    } catch (...) {
        ReportConsoleFailure("stop");
        return TRUE;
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

LRESULT CALLBACK SessionWindowProc(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam);

// The few functions of user32 the session window needs, loaded from the system folder when
// the window is first made and kept for the rest of the process (its class stays registered).
class TUser32 {
public:
    bool Load() {
        if (FModule)
            return true;
        HMODULE module = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return false;
        Register = Function<decltype(&RegisterClassExW)>(module, "RegisterClassExW");
        Create = Function<decltype(&CreateWindowExW)>(module, "CreateWindowExW");
        Get = Function<decltype(&GetMessageW)>(module, "GetMessageW");
        Dispatch = Function<decltype(&DispatchMessageW)>(module, "DispatchMessageW");
        Post = Function<decltype(&PostMessageW)>(module, "PostMessageW");
        PostQuit = Function<decltype(&PostQuitMessage)>(module, "PostQuitMessage");
        DefaultProc = Function<decltype(&DefWindowProcW)>(module, "DefWindowProcW");
        if (!Register || !Create || !Get || !Dispatch || !Post || !PostQuit || !DefaultProc)
            return false;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = SessionWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = KClassName;
        if (!Register(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        FModule = module;
        return true;
    }

    static constexpr const wchar_t* KClassName = L"Vanteo.SessionWindow";
    decltype(&RegisterClassExW) Register = nullptr;
    decltype(&CreateWindowExW) Create = nullptr;
    decltype(&GetMessageW) Get = nullptr;
    decltype(&DispatchMessageW) Dispatch = nullptr;
    decltype(&PostMessageW) Post = nullptr;
    decltype(&PostQuitMessage) PostQuit = nullptr;
    decltype(&DefWindowProcW) DefaultProc = nullptr;

private:
    template <typename T> static T Function(HMODULE AModule, const char* AName) {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(AModule, AName)));
    }
    HMODULE FModule = nullptr;
};

TUser32 GUser32;

// Called by Windows for the session window. Nothing may leave it (see ServiceController).
LRESULT CALLBACK SessionWindowProc(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
    try {
        switch (AMessage) {
        case WM_QUERYENDSESSION:
            // The session may end: the stop comes with WM_ENDSESSION, when it does.
            return TRUE;
        case WM_ENDSESSION:
            TestPoint("session-window");
            if (AWParam)
                StopForTheEnd();
            return 0;
        case WM_DESTROY:
            GUser32.PostQuit(0);
            return 0;
        default:
            break;
        }
    } catch (...) {
        ReportConsoleFailure("stop");
        return 0;
    }
    return GUser32.DefaultProc(AWindow, AMessage, AWParam, ALParam);
}

// Windows tells a process that has loaded user32 (the shell's libraries load it) of the end
// of the session only through its top-level windows, with WM_QUERYENDSESSION and
// WM_ENDSESSION, and no longer through the console handler. A hidden window on a thread of
// its own answers them as the console handler answers a closed console. user32 is loaded here
// from the system folder whether or not the program imports it, so this holds either way;
// the console handler still answers whatever reaches it.
class TSessionWindow {
public:
    // Waits until the window exists or could not be made. Never raises: without the window
    // the console handler's events are all there is.
    TSessionWindow() noexcept {
        try {
            FThread = std::thread([this] { Run(); });
            std::unique_lock lock(FLock);
            FReady.wait(lock, [this] { return FSettled; });
        } catch (...) {
            ReportConsoleFailure("start");
        }
    }
    ~TSessionWindow() {
        if (!FThread.joinable())
            return;
        {
            std::lock_guard lock(FLock);
            if (FWindow)
                GUser32.Post(FWindow, WM_CLOSE, 0, 0);
        }
        FThread.join();
    }
    TSessionWindow(const TSessionWindow&) = delete;
    TSessionWindow& operator=(const TSessionWindow&) = delete;

private:
    // The thread's procedure: nothing may leave it.
    void Run() noexcept {
        try {
            if (const std::string problem = Open(); !problem.empty())
                WriteOut(STD_ERROR_HANDLE,
                         EventSource() + ": logoff and shutdown cannot be seen: " + problem);
            Settle();
            MSG message;
            while (FWindow && GUser32.Get(&message, nullptr, 0, 0) > 0)
                GUser32.Dispatch(&message);
        } catch (...) {
            ReportConsoleFailure("execute");
            Settle();
        }
    }
    // Creates the window; what went wrong when it could not be made.
    std::string Open() {
        if (!GUser32.Load())
            return "user32: " + SysErrorMessage(GetLastError());
        // Top-level, not message-only: the news of the session's end goes to top-level windows.
        HWND window = GUser32.Create(0, TUser32::KClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        const DWORD error = GetLastError();
        std::lock_guard lock(FLock);
        FWindow = window;
        if (window)
            return {};
        return error ? SysErrorMessage(error) : std::string("no window could be made");
    }
    void Settle() noexcept {
        // A mutex that cannot be taken is beyond repair either way.
        std::lock_guard lock(FLock);
        FSettled = true;
        FReady.notify_all();
    }

    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FReady;
    bool FSettled = false;
    HWND FWindow = nullptr;
};

int RunInConsole(TService& AService) {
    TConsoleHost host;
    AService.ResetState();
    GTarget.Set(&AService);
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    bool started = false;
    {
        TSessionWindow session;
        std::thread serviceThread([&] {
            try {
                TestPoint("service-thread");
                started = AService.Execute(host);
            } catch (...) {
                ReportConsoleFailure("execute");
                AService.Abandon();
            }
        });
        serviceThread.join();
    }
    SetConsoleCtrlHandler(ConsoleControl, FALSE);
    // A handler still at work with the service finishes before it goes.
    GTarget.Withdraw();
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
    GTarget.Set(&AService);
    SetEventSource(AService.Name);
    int result;
    bool install = FindCmdLineSwitch("INSTALL");
    if (install || FindCmdLineSwitch("UNINSTALL"))
        result = Install(AService, install, FindCmdLineSwitch("SILENT"));
    else if (FindCmdLineSwitch("CONSOLE"))
        result = RunInConsole(AService);
    else
        result = Dispatch(AService);
    GTarget.Withdraw();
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
