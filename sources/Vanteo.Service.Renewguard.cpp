#include "Vanteo.Service.Renewguard.h"

namespace Vanteo {

TRenewguardService::TRenewguardService()
    : TCustomServiceModule("TRenewguardService", "RenewguardService",
                           "Tankora® Vanteo - Renewguard (Atualizador exclusivo do Renewell)") {}

std::unique_ptr<TCustomTask> TRenewguardService::CreateTask(const TConfigEntity& AConfig) {
    return CreateRenewguardTask(AConfig);
}

std::unique_ptr<TCustomTask> CreateRenewguardTask(const TConfigEntity&) {
    return nullptr;
}

} // namespace Vanteo
