// The choice of the Service Control Manager API in force, the same in both builds.
#include "platform/ServiceControl.h"

#include <mutex>

namespace platform {

// The build's own API: the real manager on Windows, the seeded stand-in on POSIX.
std::shared_ptr<TServiceControlApi> SystemServiceControl();

namespace {
std::mutex GApiLock;
std::shared_ptr<TServiceControlApi> GInstalled;
} // namespace

std::shared_ptr<TServiceControlApi> ServiceControl() {
    {
        std::lock_guard lock(GApiLock);
        if (GInstalled)
            return GInstalled;
    }
    return SystemServiceControl();
}

void SetServiceControl(std::shared_ptr<TServiceControlApi> AApi) {
    std::lock_guard lock(GApiLock);
    GInstalled = std::move(AApi);
}

} // namespace platform
