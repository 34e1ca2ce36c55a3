#include "Vanteo.Utils.ServiceManager.h"

#include <exception>

#include "platform/System.h"
#include "platform/Text.h"

#include <algorithm>

namespace Vanteo {

namespace scm = platform::scm;

namespace {

// Runs its action when the scope is left, also on an exception. The action must not throw.
template <typename F> class TFinally {
public:
    explicit TFinally(F AAction) : FAction(std::move(AAction)) {}
    ~TFinally() { FAction(); }
    TFinally(const TFinally&) = delete;
    TFinally& operator=(const TFinally&) = delete;

private:
    F FAction;
};

void Check(std::uint32_t ACode) {
    if (ACode != 0)
        platform::RaiseLastOSError(ACode);
}

constexpr int KWaitRounds = 5;
constexpr std::uint32_t KDefaultWaitHint = 5000;
// A service's wait hint is its own word: one reporting hours must not hold the caller for
// days. The hint is waited for in checks of at most 10 s (an arrival ends the wait early),
// and the whole wait ends after 5 minutes whatever the hints.
constexpr std::uint32_t KWaitSlice = 10000;
constexpr std::uint32_t KWaitLimit = 300000;
// Times the list of services is measured again when it grew before it could be read.
constexpr int KEnumerateAttempts = 3;

} // namespace

// ---------------------------------------------------------------------------------------
// TServiceInfo

TServiceInfo::TServiceInfo(TServiceManager& AManager, int AIndex, const platform::TScEntry& AEntry)
    : FIndex(AIndex), FServiceManager(&AManager), FServiceStatus(AEntry.Status),
      FServiceName(AEntry.ServiceName), FDisplayName(AEntry.DisplayName) {}

TServiceInfo::~TServiceInfo() {
    ReleaseHandle();
}

platform::TServiceControlApi& TServiceInfo::Api() const {
    return *FServiceManager->FApi;
}

void TServiceInfo::OpenHandle(std::uint32_t ADesiredAccess) {
    if (FHandle != 0)
        return;
    platform::TScHandle handle = 0;
    Check(Api().OpenServiceByName(FServiceManager->FManager, FServiceName, ADesiredAccess, handle));
    FHandle = handle;
}

void TServiceInfo::ReleaseHandle() {
    if (FHandle == 0)
        return;
    // Closing cannot be helped when it fails; the handle is gone either way.
    Api().CloseScHandle(FHandle);
    FHandle = 0;
}

void TServiceInfo::Query() {
    const bool own = FHandle == 0;
    if (own)
        OpenHandle(scm::ServiceQueryStatus);
    TFinally release([&] {
        if (own)
            ReleaseHandle();
    });
    platform::TScStatus status;
    Check(Api().QueryStatus(FHandle, status));
    FServiceStatus = status;
}

std::uint32_t TServiceInfo::ProcessId() {
    OpenHandle(scm::ServiceQueryStatus);
    TFinally release([&] { ReleaseHandle(); });
    std::uint32_t process = 0;
    Check(Api().QueryProcessId(FHandle, process));
    return process;
}

void TServiceInfo::WaitFor(std::uint32_t AState) {
    Query();
    // Time is counted in what was slept, so the bound holds whatever the clock does.
    std::uint32_t waited = 0;
    for (int round = 0; FServiceStatus.CurrentState != AState; ++round) {
        if (round == KWaitRounds)
            throw platform::Exception("Não foi possível mudar o status");
        const std::uint32_t checkPoint = FServiceStatus.CheckPoint;
        const std::uint32_t hint = FServiceStatus.WaitHint != 0 ? FServiceStatus.WaitHint : KDefaultWaitHint;
        for (std::uint32_t slept = 0; slept < hint;) {
            if (waited >= KWaitLimit)
                throw platform::Exception("Não foi possível mudar o status");
            const std::uint32_t slice = std::min({hint - slept, KWaitSlice, KWaitLimit - waited});
            platform::Sleep(slice);
            slept += slice;
            waited += slice;
            Query();
            if (FServiceStatus.CurrentState == AState)
                return;
        }
        if (FServiceStatus.CheckPoint == checkPoint)
            throw platform::Exception("Service did not react within timeframe given");
    }
}

void TServiceInfo::Control(std::uint32_t AAccess, TServiceAccept AAccept, const char* ARefusal,
                           std::uint32_t AControl, std::uint32_t ATarget, bool AWait) {
    OpenHandle(AAccess);
    TFinally release([&] { ReleaseHandle(); });
    if (!Accepts().Contains(AAccept))
        throw platform::Exception(ARefusal);
    Check(Api().SendControl(FHandle, AControl));
    if (AWait)
        WaitFor(ATarget);
}

void TServiceInfo::ServiceStart(bool Wait) {
    OpenHandle(scm::ServiceStart | scm::ServiceQueryStatus);
    TFinally release([&] { ReleaseHandle(); });
    Check(Api().StartWithoutArguments(FHandle));
    if (Wait)
        WaitFor(scm::Running);
}

void TServiceInfo::ServiceStop(bool Wait) {
    Control(scm::ServiceStop | scm::ServiceQueryStatus, TServiceAccept::saStop, "Service cannot be Stopped",
            scm::ControlStop, scm::Stopped, Wait);
}

void TServiceInfo::ServicePause(bool Wait) {
    Control(scm::ServicePauseContinue | scm::ServiceQueryStatus, TServiceAccept::saPauseContinue,
            "Service cannot be paused", scm::ControlPause, scm::Paused, Wait);
}

void TServiceInfo::ServiceContinue(bool Wait) {
    Control(scm::ServicePauseContinue | scm::ServiceQueryStatus, TServiceAccept::saPauseContinue,
            "Service cannot be continued", scm::ControlContinue, scm::Running, Wait);
}

TServState TServiceInfo::State() {
    if (FLive)
        Query();
    const std::uint32_t state = FServiceStatus.CurrentState;
    if (state < scm::Stopped || state > scm::Paused)
        throw platform::Exception("Service State unknown");
    return static_cast<TServState>(state - scm::Stopped);
}

void TServiceInfo::SetState(TServState ATarget) {
    SettlePending();
    const TServState state = State();
    switch (ATarget) {
    case TServState::ssStopped:
        if (state != TServState::ssStopped)
            ServiceStop(true);
        break;
    case TServState::ssRunning:
        if (state == TServState::ssStopped)
            ServiceStart(true);
        else if (state == TServState::ssPaused)
            ServiceContinue(true);
        break;
    case TServState::ssPaused:
        if (state == TServState::ssStopped) {
            ServiceStart(true);
            try {
                ServicePause(true);
            } catch (...) {
                // A service that cannot be paused is not left running in its place; the
                // error told is the pause's, whatever the stop then meets.
                const std::exception_ptr pause = std::current_exception();
                try {
                    ServiceStop(true);
                } catch (...) {
                }
                std::rethrow_exception(pause);
            }
        } else if (state == TServState::ssRunning) {
            ServicePause(true);
        }
        break;
    default:
        throw platform::Exception("Cannot set a transitional state in TServiceInfo.");
    }
}

void TServiceInfo::SettlePending() {
    if (!FLive)
        Query();
    switch (State()) {
    case TServState::ssStartPending:
    case TServState::ssContinuePending:
        WaitFor(scm::Running);
        break;
    case TServState::ssStopPending:
        WaitFor(scm::Stopped);
        break;
    case TServState::ssPausePending:
        WaitFor(scm::Paused);
        break;
    default:
        break;
    }
}

TServiceAccepts TServiceInfo::Accepts() {
    if (FLive)
        Query();
    return TServiceAccepts::FromBits(FServiceStatus.ControlsAccepted);
}

void TServiceInfo::QueryConfig() {
    OpenHandle(scm::ServiceQueryConfig);
    TFinally release([&] { ReleaseHandle(); });
    std::uint32_t needed = 0;
    platform::TScConfig config;
    std::uint32_t code = Api().QueryConfiguration(FHandle, 0, needed, config);
    if (code == 0)
        throw EAssertionFailed("Service configuration query succeeded without a buffer");
    if (code != scm::ErrorInsufficientBuffer)
        platform::RaiseLastOSError(code);
    Check(Api().QueryConfiguration(FHandle, needed, needed, config));
    if ((config.ServiceType & scm::Win32) == 0)
        throw EAssertionFailed("Service type has no Win32 process bit");
    TServiceStartup startType;
    switch (config.StartType) {
    case scm::AutoStart:
        startType = TServiceStartup::ssAutomatic;
        break;
    case scm::DemandStart:
        startType = TServiceStartup::ssManual;
        break;
    case scm::Disabled:
        startType = TServiceStartup::ssDisabled;
        break;
    default:
        throw platform::Exception("Service Start Type unknown");
    }
    FOwnProcess = (config.ServiceType & scm::Win32) == scm::Win32OwnProcess;
    FInteractive = (config.ServiceType & scm::InteractiveProcess) != 0;
    FStartType = startType;
    FBinaryPath = config.BinaryPath;
    FUserName = config.StartName;
    FConfigQueried = true;
}

bool TServiceInfo::OwnProcess() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FOwnProcess;
}

bool TServiceInfo::Interactive() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FInteractive;
}

TServiceStartup TServiceInfo::StartType() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FStartType;
}

std::string TServiceInfo::BinaryPath() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FBinaryPath;
}

void TServiceInfo::SetStartType(TServiceStartup AValue) {
    static constexpr std::uint32_t KStartTypes[] = {scm::AutoStart, scm::DemandStart, scm::Disabled};
    QueryConfig();
    if (AValue == FStartType)
        return;
    FServiceManager->Lock();
    try {
        OpenHandle(scm::ServiceChangeConfig);
        TFinally release([&] { ReleaseHandle(); });
        Check(Api().ChangeStartType(FHandle, KStartTypes[static_cast<std::size_t>(AValue)]));
        FStartType = AValue;
    } catch (...) {
        // The change's error is the one to report, not a failed unlock after it.
        try {
            FServiceManager->Unlock();
        } catch (...) {
        }
        throw;
    }
    FServiceManager->Unlock();
}

void TServiceInfo::SearchDependents() {
    if (FDependentsSearched)
        return;
    OpenHandle(scm::ServiceEnumerateDependents);
    TFinally release([&] { ReleaseHandle(); });
    std::uint32_t needed = 0;
    std::vector<platform::TScEntry> entries;
    std::uint32_t code = Api().EnumerateDependents(FHandle, scm::StateAll, 0, needed, entries);
    FDependents.clear();
    if (code == 0)
        return;
    if (code != scm::ErrorMoreData)
        platform::RaiseLastOSError(code);
    Check(Api().EnumerateDependents(FHandle, scm::StateAll, needed, needed, entries));
    for (const platform::TScEntry& entry : entries)
        FDependents.push_back(FServiceManager->GetServiceByName(entry.ServiceName));
    FDependentsSearched = !FDependents.empty();
}

int TServiceInfo::DependentCount() {
    SearchDependents();
    return static_cast<int>(FDependents.size());
}

TServiceInfo* TServiceInfo::GetDependent(int AIndex) {
    SearchDependents();
    if (AIndex < 0 || AIndex >= static_cast<int>(FDependents.size()))
        throw platform::Exception("Index out of bounds");
    return FDependents[static_cast<std::size_t>(AIndex)];
}

// ---------------------------------------------------------------------------------------
// TServiceManager

TServiceManager::TServiceManager() : FApi(platform::ServiceControl()) {}

TServiceManager::~TServiceManager() {
    try {
        SetActive(false);
    } catch (...) {
        // Destruction goes on; the handles are released by the system at process end.
    }
}

void TServiceManager::SetActive(bool AValue) {
    if (AValue == Active())
        return;
    if (AValue) {
        std::uint32_t platformId = 0;
        Check(FApi->QueryPlatformId(platformId));
        if (platformId != scm::PlatformWin32NT)
            throw platform::Exception("This program only works on Windows NT, 2000 or XP");
        const std::uint32_t access =
            scm::ManagerConnect | scm::ManagerEnumerateService | (FAllowLocking ? scm::ManagerLock : 0);
        platform::TScHandle manager = 0;
        Check(FApi->OpenManager(FMachineName, access, manager));
        FManager = manager;
        try {
            RebuildServicesList();
        } catch (...) {
            // An activation that fails leaves the manager inactive, its handle closed.
            FApi->CloseScHandle(FManager);
            FManager = 0;
            throw;
        }
        return;
    }
    CleanupServices();
    TFinally close([&] {
        FApi->CloseScHandle(FManager);
        FManager = 0;
    });
    Unlock();
}

void TServiceManager::SetMachineName(const std::string& AValue) {
    if (Active())
        throw platform::Exception("Cannot change machine name while active");
    FMachineName = AValue;
}

void TServiceManager::SetAllowLocking(bool AValue) {
    if (Active())
        throw platform::Exception("Cannot change allow locking while active");
    FAllowLocking = AValue;
}

void TServiceManager::RebuildServicesList() {
    if (!Active())
        throw platform::Exception("BuildServicesList only works when active");
    CleanupServices();
    std::uint32_t needed = 0;
    std::vector<platform::TScEntry> entries;
    std::uint32_t code = FApi->EnumerateServices(FManager, scm::Win32, scm::StateAll, 0, needed, entries);
    if (code == 0)
        return;
    if (code != scm::ErrorMoreData)
        platform::RaiseLastOSError(code);
    // An empty snapshot would make every service read as not installed: a failed reading
    // raises. A list that grew since it was measured answers "more data" with the new size.
    for (int attempt = 1;; ++attempt) {
        code = FApi->EnumerateServices(FManager, scm::Win32, scm::StateAll, needed, needed, entries);
        if (code == 0)
            break;
        if (code != scm::ErrorMoreData || attempt == KEnumerateAttempts)
            platform::RaiseLastOSError(code);
    }
    FServices.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        FServices.push_back(
            std::unique_ptr<TServiceInfo>(new TServiceInfo(*this, static_cast<int>(i), entries[i])));
}

TServiceInfo* TServiceManager::GetService(int AIndex) {
    if (AIndex < 0 || AIndex >= ServiceCount())
        throw platform::Exception("Index out of bounds");
    return FServices[static_cast<std::size_t>(AIndex)].get();
}

TServiceInfo* TServiceManager::GetServiceByName(const std::string& AName) {
    const std::string name = platform::UpperCase(AName);
    for (const auto& service : FServices)
        if (platform::UpperCase(service->ServiceName()) == name)
            return service.get();
    return nullptr;
}

void TServiceManager::DeleteService(int) {
    throw platform::ENotImplemented("Not implemented");
}

void TServiceManager::Lock() {
    if (!FAllowLocking)
        throw platform::Exception("Locking of the service manager not allowed!");
    platform::TScHandle lock = 0;
    Check(FApi->LockDatabase(FManager, lock));
    FLock = lock;
}

void TServiceManager::Unlock() {
    if (FLock == 0)
        return;
    Check(FApi->UnlockDatabase(FLock));
    FLock = 0;
}

void TServiceManager::CleanupServices() {
    FServices.clear();
}

} // namespace Vanteo
