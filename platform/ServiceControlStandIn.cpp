#include "platform/ServiceControlStandIn.h"
#include "platform/Text.h"

#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Bytes an entry takes in the Win32 answer buffer: the status record, two string
// pointers and the two UTF-16 strings.
std::uint32_t EntrySize(const std::string& AName, const std::string& ADisplayName) {
    return static_cast<std::uint32_t>(28 + 2 * sizeof(void*) +
                                      2 * (AName.size() + 1 + ADisplayName.size() + 1));
}

std::string Trim(const std::string& AText) {
    std::size_t first = AText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    std::size_t last = AText.find_last_not_of(" \t\r\n");
    return AText.substr(first, last - first + 1);
}

} // namespace

void TServiceControlStandIn::Add(const TService& AService) {
    std::lock_guard lock(FLock);
    if (TService* existing = FindLocked(AService.Name))
        *existing = AService;
    else
        FServices.push_back(std::make_unique<TService>(AService));
}

void TServiceControlStandIn::Remove(const std::string& AName) {
    std::lock_guard lock(FLock);
    std::erase_if(FServices, [&](const auto& AService) { return SameText(AService->Name, AName); });
}

TServiceControlStandIn::TService* TServiceControlStandIn::Find(const std::string& AName) {
    std::lock_guard lock(FLock);
    return FindLocked(AName);
}

TServiceControlStandIn::TService* TServiceControlStandIn::FindLocked(const std::string& AName) const {
    for (const auto& service : FServices)
        if (SameText(service->Name, AName))
            return service.get();
    return nullptr;
}

void TServiceControlStandIn::SetPending(const std::string& AName, std::uint32_t APendingState,
                                        std::uint32_t ATarget) {
    std::lock_guard lock(FLock);
    if (TService* service = FindLocked(AName))
        Request(*service, APendingState, ATarget);
}

void TServiceControlStandIn::Refuse(TCall ACall, std::uint32_t ACode, const std::string& AService,
                                    std::uint32_t ATimes) {
    std::lock_guard lock(FLock);
    FRefusals[{ACall, UpperCase(AService)}] = TRefusal{ACode, ATimes};
}

void TServiceControlStandIn::ClearRefusals() {
    std::lock_guard lock(FLock);
    FRefusals.clear();
}

void TServiceControlStandIn::SetPlatformId(std::uint32_t APlatformId) {
    std::lock_guard lock(FLock);
    FPlatformId = APlatformId;
}

std::vector<std::string> TServiceControlStandIn::Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

void TServiceControlStandIn::ClearRequests() {
    std::lock_guard lock(FLock);
    FRequests.clear();
}

std::size_t TServiceControlStandIn::OpenHandleCount() const {
    std::lock_guard lock(FLock);
    return FHandles.size();
}

bool TServiceControlStandIn::LoadFromFile(const std::string& AFileName) {
    std::ifstream file(AFileName);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '|'))
            fields.push_back(Trim(field));
        if (fields.size() < 4 || fields[0].empty())
            continue;
        TService service;
        service.Name = fields[0];
        service.DisplayName = fields[1];
        const std::string state = LowerCase(fields[2]);
        if (state == "stopped")
            service.State = scm::Stopped;
        else if (state == "running")
            service.State = scm::Running;
        else if (state == "paused")
            service.State = scm::Paused;
        else
            continue;
        const std::string startType = LowerCase(fields[3]);
        if (startType == "auto")
            service.StartType = scm::AutoStart;
        else if (startType == "demand")
            service.StartType = scm::DemandStart;
        else if (startType == "disabled")
            service.StartType = scm::Disabled;
        else
            continue;
        if (fields.size() > 4)
            service.BinaryPath = fields[4];
        Add(service);
    }
    return true;
}

std::uint32_t TServiceControlStandIn::Refusal(TCall ACall, const std::string& AService) {
    auto found = FRefusals.find({ACall, UpperCase(AService)});
    if (found == FRefusals.end())
        found = FRefusals.find({ACall, std::string()});
    if (found == FRefusals.end())
        return 0;
    const std::uint32_t code = found->second.Code;
    if (found->second.Times > 0 && --found->second.Times == 0)
        FRefusals.erase(found);
    return code;
}

TServiceControlStandIn::THandle* TServiceControlStandIn::Handle(TScHandle AHandle, TKind AKind) {
    auto found = FHandles.find(AHandle);
    return found != FHandles.end() && found->second.Kind == AKind ? &found->second : nullptr;
}

std::uint32_t TServiceControlStandIn::ServiceOf(TScHandle AHandle, std::uint32_t ARight,
                                                TService*& AService) {
    THandle* handle = Handle(AHandle, TKind::Service);
    if (!handle)
        return scm::ErrorInvalidHandle;
    if ((handle->Access & ARight) != ARight)
        return scm::ErrorAccessDenied;
    AService = FindLocked(handle->ServiceName);
    // Deleted while the handle was open.
    return AService ? 0 : scm::ErrorInvalidHandle;
}

TScHandle TServiceControlStandIn::NewHandle(THandle AHandle) {
    TScHandle handle = FNextHandle;
    FNextHandle += 4;
    FHandles.emplace(handle, std::move(AHandle));
    return handle;
}

TScStatus TServiceControlStandIn::StatusOf(const TService& AService) const {
    TScStatus status;
    status.ServiceType = AService.ServiceType;
    status.CurrentState = AService.State;
    status.ControlsAccepted =
        AService.State == scm::Running || AService.State == scm::Paused ? AService.Accepts : 0;
    status.CheckPoint = AService.CheckPoint;
    status.WaitHint = AService.WaitHint;
    return status;
}

void TServiceControlStandIn::Request(TService& AService, std::uint32_t APendingState, std::uint32_t ATarget) {
    if (AService.Transition.PendingReads == 0) {
        AService.State = ATarget;
        AService.PendingTarget = 0;
        AService.CheckPoint = 0;
        AService.WaitHint = 0;
        return;
    }
    AService.State = APendingState;
    AService.PendingTarget = ATarget;
    AService.PendingReadsLeft = AService.Transition.PendingReads;
    AService.CheckPoint = 1;
    AService.WaitHint = AService.Transition.WaitHint;
}

std::uint32_t TServiceControlStandIn::Answer(const std::vector<const TService*>& AServices,
                                             std::uint32_t ABufferSize, std::uint32_t& ABytesNeeded,
                                             std::vector<TScEntry>& AEntries, TCall AFillCall) {
    AEntries.clear();
    std::uint32_t needed = 0;
    for (const TService* service : AServices)
        needed += EntrySize(service->Name, service->DisplayName);
    ABytesNeeded = needed;
    if (ABufferSize < needed)
        return scm::ErrorMoreData;
    if (ABufferSize > 0)
        if (std::uint32_t code = Refusal(AFillCall, {}))
            return code;
    for (const TService* service : AServices)
        AEntries.push_back(TScEntry{service->Name, service->DisplayName, StatusOf(*service)});
    return 0;
}

std::uint32_t TServiceControlStandIn::QueryPlatformId(std::uint32_t& APlatformId) {
    std::lock_guard lock(FLock);
    if (std::uint32_t code = Refusal(TCall::QueryPlatformId, {}))
        return code;
    APlatformId = FPlatformId;
    return 0;
}

std::uint32_t TServiceControlStandIn::OpenManager(const std::string&, std::uint32_t ADesiredAccess,
                                                  TScHandle& AManager) {
    std::lock_guard lock(FLock);
    AManager = 0;
    if (std::uint32_t code = Refusal(TCall::OpenManager, {}))
        return code;
    AManager = NewHandle(THandle{TKind::Manager, ADesiredAccess, {}});
    return 0;
}

std::uint32_t TServiceControlStandIn::EnumerateServices(TScHandle AManager, std::uint32_t AServiceType,
                                                        std::uint32_t AServiceState,
                                                        std::uint32_t ABufferSize,
                                                        std::uint32_t& ABytesNeeded,
                                                        std::vector<TScEntry>& AEntries) {
    std::lock_guard lock(FLock);
    ABytesNeeded = 0;
    AEntries.clear();
    THandle* manager = Handle(AManager, TKind::Manager);
    if (!manager)
        return scm::ErrorInvalidHandle;
    if (!(manager->Access & scm::ManagerEnumerateService))
        return scm::ErrorAccessDenied;
    if (ABufferSize == 0)
        if (std::uint32_t code = Refusal(TCall::EnumerateSize, {}))
            return code;
    std::vector<const TService*> selected;
    for (const auto& service : FServices) {
        bool active = service->State != scm::Stopped;
        if ((service->ServiceType & AServiceType) && ((active && (AServiceState & scm::StateActive)) ||
                                                      (!active && (AServiceState & scm::StateInactive))))
            selected.push_back(service.get());
    }
    return Answer(selected, ABufferSize, ABytesNeeded, AEntries, TCall::EnumerateFill);
}

std::uint32_t TServiceControlStandIn::OpenServiceByName(TScHandle AManager, const std::string& AServiceName,
                                                        std::uint32_t ADesiredAccess, TScHandle& AService) {
    std::lock_guard lock(FLock);
    AService = 0;
    if (!Handle(AManager, TKind::Manager))
        return scm::ErrorInvalidHandle;
    if (std::uint32_t code = Refusal(TCall::OpenService, AServiceName))
        return code;
    TService* service = FindLocked(AServiceName);
    if (!service)
        return scm::ErrorServiceDoesNotExist;
    AService = NewHandle(THandle{TKind::Service, ADesiredAccess, service->Name});
    return 0;
}

std::uint32_t TServiceControlStandIn::QueryProcessId(TScHandle AService, std::uint32_t& AProcessId) {
    std::lock_guard lock(FLock);
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, scm::ServiceQueryStatus, service))
        return code;
    AProcessId = service->State == scm::Stopped ? 0 : service->ProcessId;
    return 0;
}

std::uint32_t TServiceControlStandIn::QueryStatus(TScHandle AService, TScStatus& AStatus) {
    std::lock_guard lock(FLock);
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, scm::ServiceQueryStatus, service))
        return code;
    if (std::uint32_t code = Refusal(TCall::QueryStatus, service->Name))
        return code;
    if (service->PendingTarget != 0) {
        if (service->PendingReadsLeft > 0) {
            --service->PendingReadsLeft;
            if (service->Transition.CheckPointAdvances)
                ++service->CheckPoint;
        } else {
            service->State = service->PendingTarget;
            service->PendingTarget = 0;
            service->CheckPoint = 0;
            service->WaitHint = 0;
        }
    }
    AStatus = StatusOf(*service);
    return 0;
}

std::uint32_t TServiceControlStandIn::QueryConfiguration(TScHandle AService, std::uint32_t ABufferSize,
                                                         std::uint32_t& ABytesNeeded, TScConfig& AConfig) {
    std::lock_guard lock(FLock);
    ABytesNeeded = 0;
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, scm::ServiceQueryConfig, service))
        return code;
    if (ABufferSize == 0)
        if (std::uint32_t code = Refusal(TCall::QueryConfigSize, service->Name))
            return code;
    std::size_t characters =
        service->BinaryPath.size() + service->StartName.size() + service->DisplayName.size();
    for (const std::string& dependency : service->Dependencies)
        characters += dependency.size() + 1;
    ABytesNeeded = static_cast<std::uint32_t>(36 + 5 * sizeof(void*) + 2 * (characters + 5));
    if (ABufferSize < ABytesNeeded)
        return scm::ErrorInsufficientBuffer;
    if (std::uint32_t code = Refusal(TCall::QueryConfigFill, service->Name))
        return code;
    AConfig = TScConfig{};
    AConfig.ServiceType = service->ServiceType;
    AConfig.StartType = service->StartType;
    AConfig.ErrorControl = 1;
    AConfig.BinaryPath = service->BinaryPath;
    AConfig.Dependencies = service->Dependencies;
    AConfig.StartName = service->StartName;
    AConfig.DisplayName = service->DisplayName;
    return 0;
}

std::uint32_t TServiceControlStandIn::StartWithoutArguments(TScHandle AService) {
    std::lock_guard lock(FLock);
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, scm::ServiceStart, service))
        return code;
    FRequests.push_back("start " + service->Name);
    if (std::uint32_t code = Refusal(TCall::Start, service->Name))
        return code;
    if (service->StartType == scm::Disabled)
        return scm::ErrorServiceDisabled;
    if (service->State != scm::Stopped)
        return scm::ErrorServiceAlreadyRunning;
    Request(*service, scm::StartPending, scm::Running);
    return 0;
}

std::uint32_t TServiceControlStandIn::SendControl(TScHandle AService, std::uint32_t AControl) {
    std::lock_guard lock(FLock);
    std::uint32_t right = 0;
    TCall call{};
    const char* word = nullptr;
    switch (AControl) {
    case scm::ControlStop:
        right = scm::ServiceStop;
        call = TCall::Stop;
        word = "stop ";
        break;
    case scm::ControlPause:
        right = scm::ServicePauseContinue;
        call = TCall::Pause;
        word = "pause ";
        break;
    case scm::ControlContinue:
        right = scm::ServicePauseContinue;
        call = TCall::Continue;
        word = "continue ";
        break;
    default:
        return scm::ErrorInvalidParameter;
    }
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, right, service))
        return code;
    FRequests.push_back(word + service->Name);
    if (std::uint32_t code = Refusal(call, service->Name))
        return code;
    if (service->State == scm::Stopped)
        return scm::ErrorServiceNotActive;
    if (service->State != scm::Running && service->State != scm::Paused)
        return scm::ErrorServiceCannotAcceptControl;
    const std::uint32_t accept = AControl == scm::ControlStop ? scm::AcceptStop : scm::AcceptPauseContinue;
    if (!(service->Accepts & accept))
        return scm::ErrorInvalidServiceControl;
    if (AControl == scm::ControlStop)
        Request(*service, scm::StopPending, scm::Stopped);
    else if (AControl == scm::ControlPause && service->State == scm::Running)
        Request(*service, scm::PausePending, scm::Paused);
    else if (AControl == scm::ControlContinue && service->State == scm::Paused)
        Request(*service, scm::ContinuePending, scm::Running);
    return 0;
}

std::uint32_t TServiceControlStandIn::ChangeStartType(TScHandle AService, std::uint32_t AStartType) {
    std::lock_guard lock(FLock);
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, scm::ServiceChangeConfig, service))
        return code;
    FRequests.push_back("starttype " + service->Name + " " + std::to_string(AStartType));
    if (std::uint32_t code = Refusal(TCall::ChangeStartType, service->Name))
        return code;
    if (AStartType > scm::Disabled)
        return scm::ErrorInvalidParameter;
    service->StartType = AStartType;
    return 0;
}

std::uint32_t TServiceControlStandIn::LockDatabase(TScHandle AManager, TScHandle& ALock) {
    std::lock_guard lock(FLock);
    ALock = 0;
    THandle* manager = Handle(AManager, TKind::Manager);
    if (!manager)
        return scm::ErrorInvalidHandle;
    if (!(manager->Access & scm::ManagerLock))
        return scm::ErrorAccessDenied;
    FRequests.push_back("lock");
    if (std::uint32_t code = Refusal(TCall::Lock, {}))
        return code;
    if (FLocked)
        return scm::ErrorServiceDatabaseLocked;
    FLocked = true;
    ALock = NewHandle(THandle{TKind::Lock, 0, {}});
    return 0;
}

std::uint32_t TServiceControlStandIn::UnlockDatabase(TScHandle ALock) {
    std::lock_guard lock(FLock);
    if (!Handle(ALock, TKind::Lock))
        return scm::ErrorServiceNotLocked;
    FRequests.push_back("unlock");
    if (std::uint32_t code = Refusal(TCall::Unlock, {}))
        return code;
    FHandles.erase(ALock);
    FLocked = false;
    return 0;
}

std::uint32_t TServiceControlStandIn::EnumerateDependents(TScHandle AService, std::uint32_t AServiceState,
                                                          std::uint32_t ABufferSize,
                                                          std::uint32_t& ABytesNeeded,
                                                          std::vector<TScEntry>& AEntries) {
    std::lock_guard lock(FLock);
    ABytesNeeded = 0;
    AEntries.clear();
    TService* service = nullptr;
    if (std::uint32_t code = ServiceOf(AService, scm::ServiceEnumerateDependents, service))
        return code;
    if (ABufferSize == 0)
        if (std::uint32_t code = Refusal(TCall::DependentsSize, service->Name))
            return code;
    std::vector<const TService*> selected;
    for (const auto& other : FServices) {
        bool active = other->State != scm::Stopped;
        if (!((active && (AServiceState & scm::StateActive)) ||
              (!active && (AServiceState & scm::StateInactive))))
            continue;
        for (const std::string& dependency : other->Dependencies)
            if (SameText(dependency, service->Name)) {
                selected.push_back(other.get());
                break;
            }
    }
    return Answer(selected, ABufferSize, ABytesNeeded, AEntries, TCall::DependentsFill);
}

std::uint32_t TServiceControlStandIn::CloseScHandle(TScHandle AHandle) {
    std::lock_guard lock(FLock);
    auto found = FHandles.find(AHandle);
    if (found == FHandles.end() || found->second.Kind == TKind::Lock)
        return scm::ErrorInvalidHandle;
    FHandles.erase(found);
    return 0;
}

} // namespace platform
