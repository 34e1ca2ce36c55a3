// The seam of the system's log, the same in both builds.
#include "platform/EventLog.h"

#include <mutex>

namespace platform {

namespace {
std::mutex GHandlerLock;
std::function<void(TEventType, const std::string&)> GHandler;
} // namespace

void SystemReportEvent(TEventType AType, const std::string& AText) noexcept;

void ReportSystemEvent(TEventType AType, const std::string& AText) noexcept {
    std::function<void(TEventType, const std::string&)> handler;
    {
        std::lock_guard lock(GHandlerLock);
        handler = GHandler;
    }
    if (!handler) {
        SystemReportEvent(AType, AText);
        return;
    }
    try {
        handler(AType, AText);
    } catch (...) {
        // A report is never worth a failure of its own.
    }
}

void SetSystemEventHandler(std::function<void(TEventType, const std::string&)> AHandler) {
    std::lock_guard lock(GHandlerLock);
    GHandler = std::move(AHandler);
}

} // namespace platform
