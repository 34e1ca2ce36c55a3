// POSIX has no Service Control Manager: the process gets one in-memory stand-in, seeded
// from the file that VANTEO_SERVICES names so that a Linux run can show services.
#include "platform/ServiceControl.h"
#include "platform/ServiceControlStandIn.h"

#include <cstdlib>

namespace platform {

std::shared_ptr<TServiceControlApi> SystemServiceControl() {
    static const std::shared_ptr<TServiceControlStandIn> standIn = [] {
        auto created = std::make_shared<TServiceControlStandIn>();
        if (const char* seed = std::getenv("VANTEO_SERVICES"); seed && *seed)
            created->LoadFromFile(seed);
        return created;
    }();
    return standIn;
}

} // namespace platform
