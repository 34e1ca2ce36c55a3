// A small synchronous layer over the Service Control Manager: a manager takes a snapshot
// of every Win32 service and hands out one TServiceInfo per service, which reads the
// service's status and configuration, starts, stops, pauses and continues it (optionally
// waiting for the target state), changes its start type and lists its dependents.
// Every failure is raised; nothing is retried but the bounded wait for a state (checks of
// at most 10 s, 5 minutes in all) and the reading of a list of services that grew.
#pragma once

#include "platform/Exception.h"
#include "platform/ServiceControl.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Vanteo {

// An internal inconsistency of what the Service Control Manager answered.
class EAssertionFailed : public platform::Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EAssertionFailed"; }
};

enum class TServState : std::uint8_t {
    ssStopped,
    ssStartPending,
    ssStopPending,
    ssRunning,
    ssContinuePending,
    ssPausePending,
    ssPaused
};

enum class TServiceAccept : std::uint8_t { saStop, saPauseContinue, saShutdown };

// A set of accepted controls: member n is bit n of the controls-accepted word.
class TServiceAccepts {
public:
    constexpr TServiceAccepts() = default;
    constexpr TServiceAccepts(std::initializer_list<TServiceAccept> AAccepts) {
        for (TServiceAccept accept : AAccepts)
            FBits = static_cast<std::uint8_t>(FBits | (1u << static_cast<unsigned>(accept)));
    }
    static constexpr TServiceAccepts FromBits(std::uint32_t ABits) {
        TServiceAccepts accepts;
        accepts.FBits = static_cast<std::uint8_t>(ABits & 7u);
        return accepts;
    }
    constexpr std::uint8_t Bits() const { return FBits; }
    constexpr bool Contains(TServiceAccept AAccept) const {
        return (FBits & (1u << static_cast<unsigned>(AAccept))) != 0;
    }
    constexpr bool operator==(const TServiceAccepts&) const = default;

private:
    std::uint8_t FBits = 0;
};

enum class TServiceStartup : std::uint8_t { ssAutomatic, ssManual, ssDisabled };

class TServiceManager;

class TServiceInfo {
public:
    ~TServiceInfo();
    TServiceInfo(const TServiceInfo&) = delete;
    TServiceInfo& operator=(const TServiceInfo&) = delete;

    const char* ClassName() const noexcept { return "TServiceInfo"; }

    void ServiceStart(bool Wait);
    void ServiceStop(bool Wait);
    void ServicePause(bool Wait);
    void ServiceContinue(bool Wait);

    const std::string& ServiceName() const { return FServiceName; }
    const std::string& DisplayName() const { return FDisplayName; }
    int Index() const { return FIndex; }

    TServState State();
    // Drives the service to ssStopped, ssRunning or ssPaused, waiting for each step.
    void SetState(TServState ATarget);
    // Waits until a pending state has ended: a start or continue pending in running, a stop
    // pending in stopped, a pause pending in paused. Nothing happens in any other state.
    void SettlePending();
    bool Live() const { return FLive; }
    void SetLive(bool AValue) { FLive = AValue; }
    TServiceAccepts Accepts();
    // The identifier of the process the service runs in; 0 when it runs in none.
    std::uint32_t ProcessId();

    bool OwnProcess();
    bool Interactive();
    TServiceStartup StartType();
    void SetStartType(TServiceStartup AValue);
    std::string BinaryPath();

    int DependentCount();
    // Null when the dependent is not in the manager's snapshot.
    TServiceInfo* GetDependent(int AIndex);

private:
    friend class TServiceManager;
    TServiceInfo(TServiceManager& AManager, int AIndex, const platform::TScEntry& AEntry);

    platform::TServiceControlApi& Api() const;
    void OpenHandle(std::uint32_t ADesiredAccess);
    void ReleaseHandle();
    void Query();
    void WaitFor(std::uint32_t AState);
    void QueryConfig();
    void SearchDependents();
    void Control(std::uint32_t AAccess, TServiceAccept AAccept, const char* ARefusal, std::uint32_t AControl,
                 std::uint32_t ATarget, bool AWait);

    int FIndex;
    TServiceManager* FServiceManager;
    platform::TScHandle FHandle = 0;
    platform::TScStatus FServiceStatus;
    std::string FServiceName;
    std::string FDisplayName;
    bool FDependentsSearched = false;
    std::vector<TServiceInfo*> FDependents;
    bool FLive = false;
    bool FConfigQueried = false;
    bool FOwnProcess = false;
    bool FInteractive = false;
    TServiceStartup FStartType = TServiceStartup::ssManual;
    std::string FBinaryPath;
    std::string FUserName;
};

class TServiceManager {
public:
    TServiceManager();
    ~TServiceManager();
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;

    const char* ClassName() const noexcept { return "TServiceManager"; }

    int ServiceCount() const { return static_cast<int>(FServices.size()); }
    bool Active() const { return FManager != 0; }
    void SetActive(bool AValue);
    const std::string& MachineName() const { return FMachineName; }
    void SetMachineName(const std::string& AValue);
    bool AllowLocking() const { return FAllowLocking; }
    void SetAllowLocking(bool AValue);

    void RebuildServicesList();
    TServiceInfo* GetService(int AIndex);
    // The first service of that name, letter case ignored; null when there is none.
    TServiceInfo* GetServiceByName(const std::string& AName);
    [[noreturn]] void DeleteService(int AIndex);

private:
    friend class TServiceInfo;
    void Lock();
    void Unlock();
    void CleanupServices();

    platform::TScHandle FManager = 0;
    platform::TScHandle FLock = 0;
    std::string FMachineName;
    std::vector<std::unique_ptr<TServiceInfo>> FServices;
    bool FAllowLocking = false;
    // The API this manager talks to, fixed at creation.
    std::shared_ptr<platform::TServiceControlApi> FApi;
};

} // namespace Vanteo
