// Watchwell's one task: a monitoring run (collect the installation's companies and versions,
// post them to the monitoring service).
#pragma once

#include "Vanteo.Task.h"

#include <cstdint>

namespace Vanteo {

class TUploadDataTask : public TCustomTask {
public:
    using TCustomTask::TCustomTask;
    const char* ClassName() const noexcept override { return "TUploadDataTask"; }

protected:
    void Initialize() override;
    // True when the run delivered its list to the monitoring service.
    bool DoExecute() override;
};

} // namespace Vanteo
