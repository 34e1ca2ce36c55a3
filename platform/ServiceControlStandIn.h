// An in-memory Service Control Manager. The POSIX build has no other; tests of both builds
// install it to script what a real manager does only by chance: pending states whose check
// point advances or stands still, wait hints, refusals with a chosen Windows error code.
//
// Requests follow the real manager's rules: a stopped service accepts no controls, a
// disabled one does not start, a handle only allows what it was opened for. Every status
// read of a service in a pending state is one step of its transition.
#pragma once

#include "platform/ServiceControl.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class TServiceControlStandIn : public TServiceControlApi {
public:
    // How a service passes through the pending state that a request puts it in.
    struct TTransition {
        // Status reads that still report the pending state; 0 reaches the target at once.
        std::uint32_t PendingReads = 0;
        // Whether each of those reads shows a higher check point.
        bool CheckPointAdvances = true;
        // The wait hint reported while pending.
        std::uint32_t WaitHint = 0;
    };

    struct TService {
        std::string Name;
        std::string DisplayName;
        std::uint32_t ServiceType = scm::Win32OwnProcess;
        std::uint32_t State = scm::Stopped;
        // The controls the service accepts while running or paused; in any other state it
        // accepts none, as a real service does.
        std::uint32_t Accepts = scm::AcceptStop | scm::AcceptPauseContinue | scm::AcceptShutdown;
        std::uint32_t CheckPoint = 0;
        std::uint32_t WaitHint = 0;
        std::uint32_t StartType = scm::DemandStart;
        std::string BinaryPath;
        std::string StartName = "LocalSystem";
        // Services this one depends on, by name.
        std::vector<std::string> Dependencies;
        TTransition Transition;
        // The process it runs in while not stopped (0: none said), so that a test can give
        // a real process to wait for.
        std::uint32_t ProcessId = 0;
        // While pending: the state it settles in and the pending reads left.
        std::uint32_t PendingTarget = 0;
        std::uint32_t PendingReadsLeft = 0;
    };

    // The calls that can be made to fail. The two-call operations fail separately in their
    // sizing call (empty buffer) and their filling call.
    enum class TCall {
        QueryPlatformId,
        OpenManager,
        EnumerateSize,
        EnumerateFill,
        OpenService,
        QueryStatus,
        QueryConfigSize,
        QueryConfigFill,
        Start,
        Stop,
        Pause,
        Continue,
        ChangeStartType,
        Lock,
        Unlock,
        DependentsSize,
        DependentsFill,
    };

    // Adds or replaces a service; services enumerate in the order they were first added.
    void Add(const TService& AService);
    void Remove(const std::string& AName);
    // The service of that name (letter case ignored), null when there is none. The pointer
    // stays valid until the service is removed.
    TService* Find(const std::string& AName);
    // Puts a service in a pending state that settles in ATarget as its transition says.
    void SetPending(const std::string& AName, std::uint32_t APendingState, std::uint32_t ATarget);

    // From now on the call fails with ACode, for one service (by name) or for any; with
    // ATimes > 0 only that many times, after which it succeeds again.
    void Refuse(TCall ACall, std::uint32_t ACode, const std::string& AService = {}, std::uint32_t ATimes = 0);
    void ClearRefusals();
    void SetPlatformId(std::uint32_t APlatformId);

    // What was asked of the manager that changes something, in order: "start NAME",
    // "stop NAME", "pause NAME", "continue NAME", "starttype NAME 4", "lock", "unlock".
    std::vector<std::string> Requests() const;
    void ClearRequests();
    // Handles opened and not yet closed (managers, services and locks).
    std::size_t OpenHandleCount() const;

    // Seeds services from a text file, one a line: "name|display name|state|start type|
    // binary path", state one of stopped, running, paused; start type one of auto, demand,
    // disabled. Blank lines and lines starting with "#" are skipped. False when the file
    // cannot be read; a malformed line is skipped.
    bool LoadFromFile(const std::string& AFileName);

    std::uint32_t QueryPlatformId(std::uint32_t& APlatformId) override;
    std::uint32_t OpenManager(const std::string& AMachineName, std::uint32_t ADesiredAccess,
                              TScHandle& AManager) override;
    std::uint32_t EnumerateServices(TScHandle AManager, std::uint32_t AServiceType,
                                    std::uint32_t AServiceState, std::uint32_t ABufferSize,
                                    std::uint32_t& ABytesNeeded, std::vector<TScEntry>& AEntries) override;
    std::uint32_t OpenServiceByName(TScHandle AManager, const std::string& AServiceName,
                                    std::uint32_t ADesiredAccess, TScHandle& AService) override;
    std::uint32_t QueryStatus(TScHandle AService, TScStatus& AStatus) override;
    std::uint32_t QueryProcessId(TScHandle AService, std::uint32_t& AProcessId) override;
    std::uint32_t QueryConfiguration(TScHandle AService, std::uint32_t ABufferSize,
                                     std::uint32_t& ABytesNeeded, TScConfig& AConfig) override;
    std::uint32_t StartWithoutArguments(TScHandle AService) override;
    std::uint32_t SendControl(TScHandle AService, std::uint32_t AControl) override;
    std::uint32_t ChangeStartType(TScHandle AService, std::uint32_t AStartType) override;
    std::uint32_t LockDatabase(TScHandle AManager, TScHandle& ALock) override;
    std::uint32_t UnlockDatabase(TScHandle ALock) override;
    std::uint32_t EnumerateDependents(TScHandle AService, std::uint32_t AServiceState,
                                      std::uint32_t ABufferSize, std::uint32_t& ABytesNeeded,
                                      std::vector<TScEntry>& AEntries) override;
    std::uint32_t CloseScHandle(TScHandle AHandle) override;

private:
    enum class TKind { Manager, Service, Lock };
    struct THandle {
        TKind Kind;
        std::uint32_t Access;
        std::string ServiceName;
    };

    struct TRefusal {
        std::uint32_t Code = 0;
        // Refusals left; 0 refuses for ever.
        std::uint32_t Times = 0;
    };

    std::uint32_t Refusal(TCall ACall, const std::string& AService);
    TService* FindLocked(const std::string& AName) const;
    THandle* Handle(TScHandle AHandle, TKind AKind);
    std::uint32_t ServiceOf(TScHandle AHandle, std::uint32_t ARight, TService*& AService);
    TScHandle NewHandle(THandle AHandle);
    TScStatus StatusOf(const TService& AService) const;
    void Request(TService& AService, std::uint32_t APendingState, std::uint32_t ATarget);
    std::uint32_t Answer(const std::vector<const TService*>& AServices, std::uint32_t ABufferSize,
                         std::uint32_t& ABytesNeeded, std::vector<TScEntry>& AEntries, TCall AFillCall);

    mutable std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TService>> FServices;
    std::map<TScHandle, THandle> FHandles;
    TScHandle FNextHandle = 0x100;
    bool FLocked = false;
    std::uint32_t FPlatformId = scm::PlatformWin32NT;
    std::map<std::pair<TCall, std::string>, TRefusal> FRefusals;
    std::vector<std::string> FRequests;
};

} // namespace platform
