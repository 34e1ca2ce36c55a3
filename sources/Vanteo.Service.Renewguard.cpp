#include "Vanteo.Service.Renewguard.h"

#include "Vanteo.Task.InstallRenewell.h"

namespace Vanteo {

TRenewguardService::TRenewguardService()
    : TCustomServiceModule("TRenewguardService", "RenewguardService",
                           "Tankora® Vanteo - Renewguard (Atualizador exclusivo do Renewell)") {
    Description = "Instala o novo executável do Renewell deixado em downloads\\bin, se assinado pelo mesmo "
                  "fabricante, e reinicia os serviços do Vanteo que estiverem parados.";
}

std::unique_ptr<TCustomTask> TRenewguardService::CreateTask(const TConfigEntity& AConfig) {
    return CreateRenewguardTask(AConfig);
}

std::unique_ptr<TCustomTask> CreateRenewguardTask(const TConfigEntity& AConfig) {
    return TCustomTask::Create<TInstallRenewellTask>(AConfig.Timers().InstallProgramInterval, true,
                                                     AConfig.AllowUnsignedUpdates);
}

} // namespace Vanteo
