// The service module of Watchwell.
#pragma once

#include "Vanteo.Service.Module.h"

namespace Vanteo {

class TWatchwellService : public TCustomServiceModule {
public:
    TWatchwellService();

protected:
    std::unique_ptr<TCustomTask> CreateTask(const TConfigEntity& AConfig) override;
};

// Watchwell's one task (the upload of the installation's data), due at once.
std::unique_ptr<TCustomTask> CreateWatchwellTask(const TConfigEntity& AConfig);

} // namespace Vanteo
