// The POSIX host of a service: no service manager exists here, so the service runs in the
// foreground at once and takes its controls from signals.
#include "platform/ServiceApplication.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/TestBuild.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <signal.h>
#include <thread>

namespace platform {

namespace {

class TForegroundHost : public TServiceHost {
public:
    void ReportStatus(const TService&) override {}
    void LogServiceError(const TService&, const std::string& AText) override {
        ReportSystemEvent(TEventType::Error, AText);
    }
};

// Sent by the service thread to the control loop when the service has ended: the loop then
// waits in the kernel for a control or the end, and never wakes on a timer while the service
// waits.
int FinishedSignal() {
    return SIGRTMIN;
}

// Takes a finished signal that arrived without being waited for, so none is left pending
// when the mask is restored (its default action would end the process).
void DrainFinishedSignal() {
    sigset_t finished;
    sigemptyset(&finished);
    sigaddset(&finished, FinishedSignal());
    const timespec now{0, 0};
    while (sigtimedwait(&finished, nullptr, &now) == FinishedSignal()) {
    }
}

// Called in a catch block; never raises.
void ReportExecuteFailure() noexcept {
    try {
        ReportSystemEvent(TEventType::Error, ServiceFailedText("execute", CurrentExceptionText()));
    } catch (...) {
    }
}

int RunInForeground(TService& AService) {
    // Blocked before the service thread exists, so every thread of the process inherits
    // the mask and only the wait below receives these signals.
    sigset_t controls;
    sigemptyset(&controls);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, FinishedSignal()})
        sigaddset(&controls, signal);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &controls, &previous) != 0) {
        std::fprintf(stderr, "%s: cannot take control signals\n", AService.Name.c_str());
        return 1;
    }

    TForegroundHost host;
    AService.ResetState();
    std::atomic<bool> finished{false};
    bool started = false;
    const pthread_t controlThread = pthread_self();
    std::thread serviceThread([&] {
        // Nothing may leave a thread's procedure: the process would end.
        try {
            TestPoint("service-thread");
            started = AService.Execute(host);
        } catch (...) {
            ReportExecuteFailure();
            AService.Abandon();
        }
        finished = true;
        pthread_kill(controlThread, FinishedSignal());
    });

    // The control handler's role: turn each signal into a control for the service thread.
    while (!finished) {
        int signal = sigwaitinfo(&controls, nullptr);
        if (signal == SIGTERM || signal == SIGINT)
            AService.PostControl(TServiceControl::Stop);
        else if (signal == SIGUSR1)
            AService.PostControl(TServiceControl::Pause);
        else if (signal == SIGUSR2)
            AService.PostControl(TServiceControl::Continue);
    }
    serviceThread.join();
    DrainFinishedSignal();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A service that could not start is a failed run of the program.
    return started ? 0 : 1;
}

} // namespace

int TServiceApplication::Install(TService& AService, bool, bool) {
    std::fprintf(stderr,
                 "%s: this build has no service manager to register with. Run the program "
                 "without switches (or with /CONSOLE) to host the service in the foreground: "
                 "SIGTERM or SIGINT stops it, SIGUSR1 pauses it, SIGUSR2 continues it.\n",
                 AService.Name.c_str());
    return 2;
}

bool TServiceApplication::HasServiceManager() {
    return false;
}

int TServiceApplication::Run(TService& AService) {
    SetEventSource(AService.Name);
    bool install = FindCmdLineSwitch("INSTALL");
    if (install || FindCmdLineSwitch("UNINSTALL"))
        return Install(AService, install, FindCmdLineSwitch("SILENT"));
    return RunInForeground(AService);
}

void TServiceApplication::HandleException(const std::exception& E) {
    const auto* error = dynamic_cast<const Exception*>(&E);
    ReportSystemEvent(TEventType::Error,
                      std::string(error ? error->ClassName() : "Exception") + ": " + E.what());
}

} // namespace platform
