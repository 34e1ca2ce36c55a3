// The service-application framework: a service module with its settings, its lifecycle
// events and the status the Service Control Manager sees, and the application that runs
// it. The Windows build registers, dispatches and reports to the real Service Control
// Manager; the POSIX build hosts the service in the foreground and takes its controls from
// signals (SIGTERM or SIGINT stop, SIGUSR1 pauses, SIGUSR2 continues). Both builds also
// run a service in the foreground with "/CONSOLE".
#pragma once

#include "platform/System.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class TServiceStatus : std::uint8_t {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused
};

enum class TServiceControl : std::uint8_t { Stop, Pause, Continue, Interrogate, Shutdown };

class TService;

// The status of a service as its own threads read it. Shared, so that a thread that
// outlives the service module still reads it safely (and then sees it terminated).
struct TServiceState {
    std::atomic<TServiceStatus> Status{TServiceStatus::Stopped};
    std::atomic<bool> Terminated{false};
    std::atomic<std::uint32_t> CheckPoint{0};
    std::atomic<std::uint32_t> FinishLimit{0xFFFFFFFF};
    std::atomic<bool> Finished{false};
    // Woken at every change of Status or Terminated, so that a thread may sleep until then
    // (waking it changes nothing of the state).
    mutable TWakeUpSignal Changes;
};

// What a host does with the service thread's news.
class TServiceHost {
public:
    virtual ~TServiceHost() = default;
    // The status changed (or was asked for): tell the manager.
    virtual void ReportStatus(const TService& AService) = 0;
    // A handler failed: "Service failed on <request>: <message>".
    virtual void LogServiceError(const TService& AService, const std::string& AText) = 0;
};

class TService {
public:
    using TNotifyEvent = std::function<void(TService& ASender)>;
    using TFlagEvent = std::function<void(TService& ASender, bool& AFlag)>;
    // AStillWorking reports that the service is still stopping (a rising check point).
    using TFinishEvent = std::function<void(TService& ASender, const std::function<void()>& AStillWorking)>;

    TService() = default;
    // Marks the service terminated for whoever still holds its state.
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    virtual const char* ClassName() const noexcept { return "TService"; }

    // Settings, as registered with the Service Control Manager.
    std::string Name;
    std::string DisplayName;
    // What the service is, for the services console and "sc qc" (empty: none is registered).
    std::string Description;
    bool Interactive = false;
    bool AllowStop = true;
    bool AllowPause = true;
    std::uint32_t WaitHint = 5000;
    // Recovery: the Service Control Manager restarts the service RestartDelay ms after each
    // of its first RestartAttempts failures within a day (the process ended without a stop,
    // or the service stopped with an error); later failures are left alone. No attempts: no
    // recovery is registered.
    std::uint32_t RestartAttempts = 0;
    std::uint32_t RestartDelay = 60000;

    // Lifecycle events. Start, stop, pause and continue get the flag that says the request
    // was carried out, already true.
    TFlagEvent OnStart;
    TFlagEvent OnStop;
    TFlagEvent OnPause;
    TFlagEvent OnContinue;
    TNotifyEvent OnShutdown;
    TNotifyEvent BeforeInstall;
    TNotifyEvent AfterInstall;
    TNotifyEvent BeforeUninstall;
    TNotifyEvent AfterUninstall;
    // The service's last work, on the service thread once it has stopped (or failed to
    // start) and before Stopped is reported: the manager may end the process at any moment
    // after that, and others then take the program as ended (an updater replaces its
    // executable). Meanwhile the status stays stop-pending; the handler calls AStillWorking
    // at least every wait hint, and finishes within FinishLimit.
    TFinishEvent OnFinish;

    // The most time OnFinish may take, in milliseconds: unlimited unless the host's
    // platform ends the process sooner (a closed console window).
    std::uint32_t FinishLimit() const { return FState->FinishLimit; }
    void LimitFinish(std::uint32_t AMilliseconds);
    // Whether OnFinish has run to its end (Execute is about to report Stopped or has).
    bool Finished() const { return FState->Finished; }

    // Read by the service's own threads without a lock.
    TServiceStatus Status() const { return FState->Status; }
    // The service thread is marked terminated: the service is stopping or has stopped.
    bool Terminated() const { return FState->Terminated; }
    // Check point of the current pending status (0 outside pending statuses).
    std::uint32_t CheckPoint() const { return FState->CheckPoint; }
    std::shared_ptr<const TServiceState> State() const { return FState; }

    // Framework side: the control handler posts controls, the service thread runs them.
    void PostControl(TServiceControl AControl);
    // The service thread's body: start, then every posted control until the service
    // stops. Returns with the status Stopped; false when the start failed or was refused.
    bool Execute(TServiceHost& AHost);
    // Puts the service back to its state before any start, with a fresh status (hosts call
    // it before Execute).
    void ResetState();
    // The service thread failed: the threads that read the service's state see it
    // terminated and end. Never raises.
    void Abandon() noexcept;

private:
    void SetStatus(TServiceHost& AHost, TServiceStatus AStatus);
    void MarkTerminated();
    bool RunFlagEvent(TServiceHost& AHost, const TFlagEvent& AEvent, const char* ARequest);
    void Control(TServiceHost& AHost, TServiceControl AControl);
    // OnFinish, then Stopped.
    void Finish(TServiceHost& AHost);

    std::shared_ptr<TServiceState> FState = std::make_shared<TServiceState>();
    std::mutex FControlsLock;
    std::condition_variable FControlsPosted;
    std::deque<TServiceControl> FControls;
};

// The service that the handlers the system calls on threads of its own act on (Windows: the
// service control handler, the console handler, the session's window). The thread that owns
// the service withdraws it before the service goes: a handler that comes later finds none,
// and one still at work with it has finished by the time Withdraw returns.
class TControlTarget {
public:
    void Set(TService* AService);
    void Withdraw();
    // Runs AAction on the service, which stays while it runs; false when there is none.
    bool Use(const std::function<void(TService&)>& AAction);

private:
    std::mutex FLock;
    TService* FService = nullptr;
};

// Waits (real time) until the service of AState has finished its stop, at most
// AMilliseconds; true when it has. Safe while the service object itself goes away.
bool WaitUntilFinished(const std::shared_ptr<const TServiceState>& AState, std::uint32_t AMilliseconds);

// The framework's text for a failed request.
std::string ServiceFailedText(const std::string& ARequest, const std::string& AMessage);

// One step of the recovery the Service Control Manager is given at registration.
struct TRecoveryAction {
    bool Restart = false;    // restart the service, else leave it stopped
    std::uint32_t Delay = 0; // milliseconds before the restart
    bool operator==(const TRecoveryAction&) const = default;
};
// Seconds without a failure after which the manager counts failures from the first again.
inline constexpr std::uint32_t KRecoveryResetPeriod = 86400;
// The recovery of a service by its settings: a restart for each of the first
// RestartAttempts failures, then nothing (the manager repeats the last step for every later
// failure). Empty when RestartAttempts is 0.
std::vector<TRecoveryAction> RecoveryActions(const TService& AService);

// A command-line switch of the process, "/NAME" or "-NAME" in any case.
bool FindCmdLineSwitch(const std::string& AName);

class TServiceApplication {
public:
    // Prepares the application (nothing to defer: delayed initialisation is not used).
    void Initialize();
    // Runs the one service of the program by the command line: "/INSTALL" or
    // "/UNINSTALL" (with "/SILENT"), "/CONSOLE", or the Service Control Manager's
    // dispatcher. Answers the process exit code: 0 when it worked.
    int Run(TService& AService);
    // "/INSTALL" (AInstall) or "/UNINSTALL" of the service, with the framework's messages;
    // answers the exit code.
    int Install(TService& AService, bool AInstall, bool ASilent);
    // Whether this build has a service manager to register services with.
    static bool HasServiceManager();
    // The application's error handler: an error outside any request (at module creation).
    void HandleException(const std::exception& E);
};

TServiceApplication& Application();

} // namespace platform
