// The Service Control Manager API, as far as the system uses it: open the manager,
// enumerate services, open a service, read its status and configuration, start it, send it
// a control, change its start type, lock the database and list dependents.
//
// Every operation answers 0 on success or the Windows error code of its failure, so that
// the caller decides what to raise. The calls that fill a variable-sized answer keep the
// two-call shape of the Win32 API: asked with a buffer too small for the answer they fail
// with 234 (more data) or 122 (insufficient buffer) and report the size they need.
//
// The Windows build talks to the real Service Control Manager; the POSIX build has none and
// uses the in-memory stand-in of ServiceControlStandIn.h. Tests of both builds can install
// the stand-in in place of the system's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A manager, service or lock handle; 0 is "none".
using TScHandle = std::uintptr_t;

namespace scm {

// Windows error codes the callers look at.
inline constexpr std::uint32_t ErrorAccessDenied = 5;
inline constexpr std::uint32_t ErrorInvalidHandle = 6;
inline constexpr std::uint32_t ErrorInvalidParameter = 87;
inline constexpr std::uint32_t ErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t ErrorMoreData = 234;
inline constexpr std::uint32_t ErrorInvalidServiceControl = 1052;
inline constexpr std::uint32_t ErrorServiceDatabaseLocked = 1055;
inline constexpr std::uint32_t ErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t ErrorServiceDisabled = 1058;
inline constexpr std::uint32_t ErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t ErrorServiceCannotAcceptControl = 1061;
inline constexpr std::uint32_t ErrorServiceNotActive = 1062;
inline constexpr std::uint32_t ErrorServiceNotLocked = 1071;

// Access rights on the manager.
inline constexpr std::uint32_t ManagerConnect = 0x0001;
inline constexpr std::uint32_t ManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t ManagerLock = 0x0008;

// Access rights on a service.
inline constexpr std::uint32_t ServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t ServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t ServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t ServiceEnumerateDependents = 0x0008;
inline constexpr std::uint32_t ServiceStart = 0x0010;
inline constexpr std::uint32_t ServiceStop = 0x0020;
inline constexpr std::uint32_t ServicePauseContinue = 0x0040;

// Service types.
inline constexpr std::uint32_t Win32OwnProcess = 0x10;
inline constexpr std::uint32_t Win32ShareProcess = 0x20;
inline constexpr std::uint32_t Win32 = 0x30;
inline constexpr std::uint32_t InteractiveProcess = 0x100;

// States to enumerate.
inline constexpr std::uint32_t StateActive = 1;
inline constexpr std::uint32_t StateInactive = 2;
inline constexpr std::uint32_t StateAll = 3;

// Current states.
inline constexpr std::uint32_t Stopped = 1;
inline constexpr std::uint32_t StartPending = 2;
inline constexpr std::uint32_t StopPending = 3;
inline constexpr std::uint32_t Running = 4;
inline constexpr std::uint32_t ContinuePending = 5;
inline constexpr std::uint32_t PausePending = 6;
inline constexpr std::uint32_t Paused = 7;

// Controls and the controls-accepted bits.
inline constexpr std::uint32_t ControlStop = 1;
inline constexpr std::uint32_t ControlPause = 2;
inline constexpr std::uint32_t ControlContinue = 3;
inline constexpr std::uint32_t AcceptStop = 1;
inline constexpr std::uint32_t AcceptPauseContinue = 2;
inline constexpr std::uint32_t AcceptShutdown = 4;

// Start types.
inline constexpr std::uint32_t BootStart = 0;
inline constexpr std::uint32_t SystemStart = 1;
inline constexpr std::uint32_t AutoStart = 2;
inline constexpr std::uint32_t DemandStart = 3;
inline constexpr std::uint32_t Disabled = 4;

// The Windows NT family, as the version information names it.
inline constexpr std::uint32_t PlatformWin32NT = 2;

} // namespace scm

// The status record of a service, its seven words in the system's order.
struct TScStatus {
    std::uint32_t ServiceType = 0;
    std::uint32_t CurrentState = 0;
    std::uint32_t ControlsAccepted = 0;
    std::uint32_t Win32ExitCode = 0;
    std::uint32_t ServiceSpecificExitCode = 0;
    std::uint32_t CheckPoint = 0;
    std::uint32_t WaitHint = 0;

    bool operator==(const TScStatus&) const = default;
};

// One service of an enumeration.
struct TScEntry {
    std::string ServiceName;
    std::string DisplayName;
    TScStatus Status;
};

// The registered configuration of a service.
struct TScConfig {
    std::uint32_t ServiceType = 0;
    std::uint32_t StartType = 0;
    std::uint32_t ErrorControl = 0;
    std::string BinaryPath;
    std::string LoadOrderGroup;
    std::uint32_t TagId = 0;
    std::vector<std::string> Dependencies;
    std::string StartName;
    std::string DisplayName;
};

class TServiceControlApi {
public:
    virtual ~TServiceControlApi() = default;

    // The platform identifier of the operating system's version information.
    virtual std::uint32_t QueryPlatformId(std::uint32_t& APlatformId) = 0;
    // Opens the manager of a computer (empty: this one), default database.
    virtual std::uint32_t OpenManager(const std::string& AMachineName, std::uint32_t ADesiredAccess,
                                      TScHandle& AManager) = 0;
    // Services of the given types and states; ABufferSize is the buffer offered in bytes.
    virtual std::uint32_t EnumerateServices(TScHandle AManager, std::uint32_t AServiceType,
                                            std::uint32_t AServiceState, std::uint32_t ABufferSize,
                                            std::uint32_t& ABytesNeeded, std::vector<TScEntry>& AEntries) = 0;
    virtual std::uint32_t OpenServiceByName(TScHandle AManager, const std::string& AServiceName,
                                            std::uint32_t ADesiredAccess, TScHandle& AService) = 0;
    virtual std::uint32_t QueryStatus(TScHandle AService, TScStatus& AStatus) = 0;
    // The process the service runs in (0: none), from the extended status.
    virtual std::uint32_t QueryProcessId(TScHandle AService, std::uint32_t& AProcessId) = 0;
    virtual std::uint32_t QueryConfiguration(TScHandle AService, std::uint32_t ABufferSize,
                                             std::uint32_t& ABytesNeeded, TScConfig& AConfig) = 0;
    virtual std::uint32_t StartWithoutArguments(TScHandle AService) = 0;
    virtual std::uint32_t SendControl(TScHandle AService, std::uint32_t AControl) = 0;
    // Changes the start type only, every other setting unchanged.
    virtual std::uint32_t ChangeStartType(TScHandle AService, std::uint32_t AStartType) = 0;
    virtual std::uint32_t LockDatabase(TScHandle AManager, TScHandle& ALock) = 0;
    virtual std::uint32_t UnlockDatabase(TScHandle ALock) = 0;
    virtual std::uint32_t EnumerateDependents(TScHandle AService, std::uint32_t AServiceState,
                                              std::uint32_t ABufferSize, std::uint32_t& ABytesNeeded,
                                              std::vector<TScEntry>& AEntries) = 0;
    // Closes a manager or service handle.
    virtual std::uint32_t CloseScHandle(TScHandle AHandle) = 0;
};

// The API in force: the one a test installed, else the system's (the real Service Control
// Manager on Windows; on POSIX a stand-in seeded from the file named by VANTEO_SERVICES,
// if set).
std::shared_ptr<TServiceControlApi> ServiceControl();
// Installs an API for the whole process; an empty pointer restores the system's.
void SetServiceControl(std::shared_ptr<TServiceControlApi> AApi);

} // namespace platform
