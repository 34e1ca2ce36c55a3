// The service module of Renewguard.
#pragma once

#include "Vanteo.Service.Module.h"

namespace Vanteo {

class TRenewguardService : public TCustomServiceModule {
public:
    TRenewguardService();

protected:
    std::unique_ptr<TCustomTask> CreateTask(const TConfigEntity& AConfig) override;
};

// Renewguard's one task: the installation of a staged Renewell, due at once.
std::unique_ptr<TCustomTask> CreateRenewguardTask(const TConfigEntity& AConfig);

} // namespace Vanteo
