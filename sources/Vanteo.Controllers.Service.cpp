#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Service.Strings.h"
#include "Vanteo.Utils.ServiceManager.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "Vanteo.Utils.h"

#include "platform/Exception.h"
#include "platform/Shell.h"
#include "platform/System.h"

namespace Vanteo {

namespace {

std::unique_ptr<TServiceController>& Instance() {
    static std::unique_ptr<TServiceController> instance;
    return instance;
}

// How long an installing or uninstalling executable is given before the state is read.
constexpr std::uint32_t KLaunchPause = 1000;

TServiceState FromServState(TServState AState) {
    switch (AState) {
    case TServState::ssStopped:
        return TServiceState::Stopped;
    case TServState::ssStartPending:
        return TServiceState::StartPending;
    case TServState::ssStopPending:
        return TServiceState::StopPending;
    case TServState::ssRunning:
        return TServiceState::Running;
    case TServState::ssContinuePending:
        return TServiceState::ContinuePending;
    case TServState::ssPausePending:
        return TServiceState::PausePending;
    case TServState::ssPaused:
        return TServiceState::Paused;
    }
    return TServiceState::Unknown;
}

// Runs AAction on the service's entry in a fresh snapshot, or on null when the service
// is not registered.
template <typename F> void WithService(const TServiceEntity& AService, F AAction) {
    TServiceManager manager;
    manager.SetActive(true);
    AAction(manager.GetServiceByName(AService.Name));
}

} // namespace

TServiceController::TServiceController() : TCustomController(nullptr) {
    RegisterServices(ExecutableFolder());
}

TServiceController& TServiceController::Create(TPersistent* AOwner) {
    auto& instance = Instance();
    if (!instance)
        instance.reset(new TServiceController());
    instance->Initialize(AOwner);
    return *instance;
}

void TServiceController::ReleaseInstance() {
    // Cleared before the object goes, so nothing reaches a half-destroyed instance.
    std::unique_ptr<TServiceController> released = std::move(Instance());
    released.reset();
}

TServiceController& ServiceController() {
    auto& instance = Instance();
    if (!instance)
        instance.reset(new TServiceController());
    return *instance;
}

void TServiceController::RegisterServices(const std::string&) {
    RegisterService("FETCHWELL", "Fetchwell.exe", "FetchwellService",
                    "Tankora® Vanteo - Fetchwell (Central de downloads)",
                    "Baixa as atualizações disponíveis (dados e executáveis).", "fetchwell");
    RegisterService("DATAWELL", "Datawell.exe", "DatawellService",
                    "Tankora® Vanteo - Datawell (Gerenciador de atualizações)",
                    "Processa as atualizações dos dados baixados no Fetchwell.", "datawell");
    RegisterService("WATCHWELL", "Watchwell.exe", "WatchwellService",
                    "Tankora® Vanteo - Watchwell (Monitoramento de informações)",
                    "Envia as informações de monitoria ao webservice.", "watchwell");
    RegisterService("RENEWELL", "Renewell.exe", "RenewellService",
                    "Tankora® Vanteo - Renewell (Atualizador automático do Vanteo)",
                    "Atualiza os componentes do Vanteo.", "renewell");
    RegisterService("RENEWGUARD", "Renewguard.exe", "RenewguardService",
                    "Tankora® Vanteo - Renewguard (Atualizador exclusivo do Renewell)",
                    "Atualiza somente o Renewell.", "renewguard");
    RegisterService("TKSOA", "TKSOA.EXE", "svcTKSOA", "Tankora® TKSOA - Geral", "TKSOA ***", "");
    RegisterService("TKSOAEMAIL", "TKSOAEMAIL.EXE", "svcTKSOAEMAIL", "Tankora® TKSOA - Email",
                    "TKSOAEMAIL ***", "");
    RegisterService("TKSOAMANIFEST", "TKSOAMANIFEST.EXE", "svcTKSOAMANIFEST", "Tankora® TKSOA - Manifestação",
                    "TKSOAMANIFEST ***", "");
    RegisterService("TKSOACARTAO", "TKSOACARTAO.EXE", "svcTKSOACARTAO", "Tankora® TKSOA - Conciliação",
                    "TKSOACARTAO ***", "");
    RegisterService("TKSOANFE", "TKSOANFE.EXE", "svcTKSOANFE", "Tankora® TKSOA - Notas fiscais eletrônicas",
                    "TKSOANFE ***", "");
    RegisterService("TKSOAGEN", "TKSOAGEN.EXE", "svcTKSOAGEN", "Tankora® TKSOA - Genérico", "TKSOAGEN ***",
                    "");
    RegisterService("TKSVC", "TKSVC.EXE", "TKSERVICE", "Tankora® TKSOA - Gerenciador serviços", "TKSVC ***",
                    "");
    RegisterService("FIREBIRD", "", "FirebirdServerDefaultInstance", "Firebird Server - DefaultInstance",
                    "FIREBIRD", "");
}

void TServiceController::RegisterService(const std::string& AID, const std::string& AExeFileName,
                                         const std::string& AName, const std::string& ADisplayName,
                                         const std::string& ADescription, const std::string& ACategory) {
    if (IndexOf(AID) >= 0)
        throw platform::Exception(SServiceIdExists);
    auto service = std::make_unique<TServiceEntity>(this);
    service->ID = AID;
    service->ExeFileName = AExeFileName;
    service->Name = AName;
    service->DisplayName = ADisplayName;
    service->Description = ADescription;
    service->Category = ACategory;
    AddService(std::move(service));
}

void TServiceController::AddService(std::unique_ptr<TServiceEntity> AService) {
    if (IndexOf(AService->ID) >= 0)
        throw platform::Exception(SServiceIdExists);
    Services.push_back(std::move(AService));
}

int TServiceController::IndexOf(const std::string& AID) const {
    for (std::size_t i = 0; i < Services.size(); ++i)
        if (Services[i]->ID == AID)
            return static_cast<int>(i);
    return -1;
}

TServiceEntity& TServiceController::GetServices(const std::string& AID) {
    const int index = IndexOf(AID);
    if (index < 0)
        throw platform::Exception(SServiceIdNotFound);
    TServiceEntity& service = *Services[static_cast<std::size_t>(index)];
    UpdateState(service);
    return service;
}

void TServiceController::UpdateState(TServiceEntity& AService) {
    TServiceState state = TServiceState::Unknown;
    WithService(AService, [&](TServiceInfo* AInfo) {
        if (AInfo)
            state = FromServState(AInfo->State());
        // Not registered: an executable where Install would run it from can still be
        // installed.
        else if (!AService.ExeFileName.empty() &&
                 platform::FileExists(PathInExecutableFolder(AService.ExeFileName)))
            state = TServiceState::NotInstalled;
        else
            state = TServiceState::NotFound;
    });
    AService.LastState = state;
}

void TServiceController::UpdateBinaryPath(TServiceEntity& AService) {
    std::string binaryPath;
    WithService(AService, [&](TServiceInfo* AInfo) {
        if (AInfo)
            binaryPath = AInfo->BinaryPath();
    });
    AService.LastBinaryPath = binaryPath;
}

void TServiceController::UpdateCurrentVersion(TServiceEntity& AService) {
    // The path is taken afresh for the read, which refreshes the binary path again.
    if (platform::FileExists(AService.ExecutablePath()))
        AService.LastCurrentVersion = static_cast<std::int64_t>(ReadFileVersion(AService.ExecutablePath()));
    else
        AService.LastCurrentVersion = 0;
}

void TServiceController::Start(TServiceEntity& AService) {
    WithService(AService, [](TServiceInfo* AInfo) {
        if (AInfo)
            AInfo->ServiceStart(true);
    });
    UpdateState(AService);
}

void TServiceController::Stop(TServiceEntity& AService) {
    WithService(AService, [](TServiceInfo* AInfo) {
        if (AInfo)
            AInfo->ServiceStop(true);
    });
    UpdateState(AService);
}

void TServiceController::Pause(TServiceEntity& AService) {
    WithService(AService, [](TServiceInfo* AInfo) {
        if (AInfo)
            AInfo->ServicePause(true);
    });
    UpdateState(AService);
}

void TServiceController::Continue(TServiceEntity& AService) {
    WithService(AService, [](TServiceInfo* AInfo) {
        if (AInfo)
            AInfo->ServiceContinue(true);
    });
    UpdateState(AService);
}

void TServiceController::Settle(TServiceEntity& AService) {
    WithService(AService, [](TServiceInfo* AInfo) {
        if (AInfo)
            AInfo->SettlePending();
    });
    UpdateState(AService);
}

bool TServiceController::IsDisabled(TServiceEntity& AService) {
    bool disabled = false;
    WithService(AService, [&](TServiceInfo* AInfo) {
        if (AInfo)
            disabled = AInfo->StartType() == TServiceStartup::ssDisabled;
    });
    return disabled;
}

std::uint32_t TServiceController::ProcessId(TServiceEntity& AService) {
    std::uint32_t process = 0;
    WithService(AService, [&](TServiceInfo* AInfo) {
        if (AInfo)
            process = AInfo->ProcessId();
    });
    return process;
}

void TServiceController::Launch(TServiceEntity& AService, const char* ASwitch) {
    // A service without an executable of its own (the Firebird server) has nothing to run:
    // the program's folder itself would be opened instead.
    if (!AService.ExeFileName.empty())
        platform::ShellOpen(PathInExecutableFolder(AService.ExeFileName), ASwitch);
    platform::Sleep(KLaunchPause);
    UpdateState(AService);
}

// "/SILENT": nobody in a service session can dismiss the program's success message, and
// its process would never end.
void TServiceController::Install(TServiceEntity& AService) {
    Launch(AService, "/INSTALL /SILENT");
}

void TServiceController::Uninstall(TServiceEntity& AService) {
    Launch(AService, "/UNINSTALL /SILENT");
}

void TServiceController::UpdateAvailableVersions(const TLastVersionOfPrograms& AVersions) {
    const std::pair<const char*, std::uint64_t> offers[] = {
        {"FETCHWELL", AVersions.FetchwellVersion},   {"DATAWELL", AVersions.DatawellVersion},
        {"WATCHWELL", AVersions.WatchwellVersion},   {"RENEWELL", AVersions.RenewellVersion},
        {"RENEWGUARD", AVersions.RenewguardVersion},
    };
    for (const auto& [id, offered] : offers) {
        TServiceEntity& service = GetServices(id);
        if (offered > static_cast<std::uint64_t>(service.AvailableVersion))
            service.AvailableVersion = static_cast<std::int64_t>(offered);
    }
}

TServiceEntity& FetchwellEntity() {
    return ServiceController().GetServices("FETCHWELL");
}

TServiceEntity& DatawellEntity() {
    return ServiceController().GetServices("DATAWELL");
}

TServiceEntity& WatchwellEntity() {
    return ServiceController().GetServices("WATCHWELL");
}

TServiceEntity& RenewellEntity() {
    return ServiceController().GetServices("RENEWELL");
}

TServiceEntity& RenewguardEntity() {
    return ServiceController().GetServices("RENEWGUARD");
}

TServiceEntity& TKSOAEntity() {
    return ServiceController().GetServices("TKSOA");
}

TServiceEntity& FirebirdEntity() {
    return ServiceController().GetServices("FIREBIRD");
}

void LogServiceState(const Logger::TSender& ASender, const std::string& AMethod,
                     const TServiceEntity& AService, int AFlags) {
    Logger::LogDebug(ASender, AMethod, "Serviço %s: %s",
                     {AService.Name, ServiceStateText(AService.LastState)}, AFlags);
}

} // namespace Vanteo
