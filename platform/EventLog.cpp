// The seam of the system's log and the event source, the same in both builds.
#include "platform/EventLog.h"
#include "platform/System.h"

#include <mutex>

namespace platform {

namespace {
std::mutex GHandlerLock;
std::function<void(TEventType, const std::string&)> GHandler;
std::string GSource;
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

void SetEventSource(const std::string& ASource) {
    std::lock_guard lock(GHandlerLock);
    GSource = ASource;
}

std::string EventSource() {
    {
        std::lock_guard lock(GHandlerLock);
        if (!GSource.empty())
            return GSource;
    }
    std::string name = ExecutablePath();
    name = name.substr(name.find_last_of("\\/:") + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace platform
