// The parts of the service-application framework that both builds share: the service
// thread's handling of requests and the command-line switches.
#include "platform/ServiceApplication.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {

bool IsPending(TServiceStatus AStatus) {
    return AStatus == TServiceStatus::StartPending || AStatus == TServiceStatus::StopPending ||
           AStatus == TServiceStatus::ContinuePending || AStatus == TServiceStatus::PausePending;
}

} // namespace

std::string ServiceFailedText(const std::string& ARequest, const std::string& AMessage) {
    return Format("Service failed on %s: %s", {ARequest, AMessage});
}

std::vector<TRecoveryAction> RecoveryActions(const TService& AService) {
    std::vector<TRecoveryAction> actions;
    if (AService.RestartAttempts == 0)
        return actions;
    actions.assign(AService.RestartAttempts, TRecoveryAction{true, AService.RestartDelay});
    actions.push_back(TRecoveryAction{false, 0});
    return actions;
}

bool FindCmdLineSwitch(const std::string& AName) {
    for (const std::string& argument : CommandLineArguments()) {
        if (argument.size() > 1 && (argument[0] == '/' || argument[0] == '-') &&
            SameText(argument.substr(1), AName))
            return true;
    }
    return false;
}

TService::~TService() {
    MarkTerminated();
}

void TService::MarkTerminated() {
    FState->Terminated = true;
    FState->Changes.Wake();
}

void TService::Abandon() noexcept {
    try {
        MarkTerminated();
    } catch (...) {
        // The flag is set before the wake-up that failed: the threads see it within a second.
    }
}

void TService::PostControl(TServiceControl AControl) {
    {
        std::lock_guard lock(FControlsLock);
        FControls.push_back(AControl);
    }
    FControlsPosted.notify_one();
}

void TService::ResetState() {
    std::lock_guard lock(FControlsLock);
    FControls.clear();
    // Threads of an earlier run keep the old state and see it terminated.
    MarkTerminated();
    FState = std::make_shared<TServiceState>();
}

void TService::SetStatus(TServiceHost& AHost, TServiceStatus AStatus) {
    FState->CheckPoint = IsPending(AStatus) ? FState->CheckPoint + 1 : 0;
    FState->Status = AStatus;
    FState->Changes.Wake();
    AHost.ReportStatus(*this);
}

bool TService::RunFlagEvent(TServiceHost& AHost, const TFlagEvent& AEvent, const char* ARequest) {
    bool done = true;
    try {
        if (AEvent)
            AEvent(*this, done);
    } catch (const std::exception& E) {
        done = false;
        AHost.LogServiceError(*this, ServiceFailedText(ARequest, E.what()));
    } catch (...) {
        done = false;
        AHost.LogServiceError(*this, ServiceFailedText(ARequest, "unknown error"));
    }
    return done;
}

bool TService::Execute(TServiceHost& AHost) {
    SetStatus(AHost, TServiceStatus::StartPending);
    if (!RunFlagEvent(AHost, OnStart, "start")) {
        // A service that could not start ends at once.
        MarkTerminated();
        Finish(AHost);
        return false;
    }
    SetStatus(AHost, TServiceStatus::Running);
    while (!FState->Terminated) {
        TServiceControl control;
        {
            std::unique_lock lock(FControlsLock);
            FControlsPosted.wait(lock, [&] { return !FControls.empty(); });
            control = FControls.front();
            FControls.pop_front();
        }
        Control(AHost, control);
    }
    Finish(AHost);
    return true;
}

void TService::Finish(TServiceHost& AHost) {
    if (FState->Status != TServiceStatus::StopPending)
        SetStatus(AHost, TServiceStatus::StopPending);
    const auto stillWorking = [&] { SetStatus(AHost, TServiceStatus::StopPending); };
    try {
        if (OnFinish)
            OnFinish(*this, stillWorking);
    } catch (const std::exception& E) {
        AHost.LogServiceError(*this, ServiceFailedText("stop", E.what()));
    } catch (...) {
        AHost.LogServiceError(*this, ServiceFailedText("stop", "unknown error"));
    }
    FState->Finished = true;
    FState->Changes.Wake();
    SetStatus(AHost, TServiceStatus::Stopped);
}

void TControlTarget::Set(TService* AService) {
    std::lock_guard lock(FLock);
    FService = AService;
}

void TControlTarget::Withdraw() {
    Set(nullptr);
}

bool TControlTarget::Use(const std::function<void(TService&)>& AAction) {
    std::lock_guard lock(FLock);
    if (!FService)
        return false;
    AAction(*FService);
    return true;
}

void TService::LimitFinish(std::uint32_t AMilliseconds) {
    FState->FinishLimit = AMilliseconds;
}

bool WaitUntilFinished(const std::shared_ptr<const TServiceState>& AState, std::uint32_t AMilliseconds) {
    // Real time, whatever clock the tests give the rest of the process.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    while (!AState->Finished) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void TService::Control(TServiceHost& AHost, TServiceControl AControl) {
    TServiceStatus before = FState->Status;
    switch (AControl) {
    case TServiceControl::Stop:
        SetStatus(AHost, TServiceStatus::StopPending);
        if (RunFlagEvent(AHost, OnStop, "stop"))
            MarkTerminated();
        else
            SetStatus(AHost, before);
        break;
    case TServiceControl::Pause:
        if (before != TServiceStatus::Running) {
            AHost.ReportStatus(*this);
            break;
        }
        SetStatus(AHost, TServiceStatus::PausePending);
        SetStatus(AHost, RunFlagEvent(AHost, OnPause, "pause") ? TServiceStatus::Paused : before);
        break;
    case TServiceControl::Continue:
        if (before != TServiceStatus::Paused) {
            AHost.ReportStatus(*this);
            break;
        }
        SetStatus(AHost, TServiceStatus::ContinuePending);
        SetStatus(AHost, RunFlagEvent(AHost, OnContinue, "continue") ? TServiceStatus::Running : before);
        break;
    case TServiceControl::Shutdown:
        try {
            if (OnShutdown)
                OnShutdown(*this);
        } catch (const std::exception& E) {
            AHost.LogServiceError(*this, ServiceFailedText("shutdown", E.what()));
        } catch (...) {
            AHost.LogServiceError(*this, ServiceFailedText("shutdown", "unknown error"));
        }
        MarkTerminated();
        break;
    case TServiceControl::Interrogate:
        AHost.ReportStatus(*this);
        break;
    }
}

void TServiceApplication::Initialize() {}

TServiceApplication& Application() {
    static TServiceApplication application;
    return application;
}

} // namespace platform
