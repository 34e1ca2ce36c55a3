// No event log here: a report is one line on standard error, named by the event source.
#include "platform/EventLog.h"

#include <cstdio>

namespace platform {

void SystemReportEvent(TEventType AType, const std::string& AText) noexcept {
    try {
        const char* kind = AType == TEventType::Error     ? "error"
                           : AType == TEventType::Warning ? "warning"
                                                          : "information";
        std::fprintf(stderr, "%s: %s: %s\n", EventSource().c_str(), kind, AText.c_str());
        std::fflush(stderr);
    } catch (...) {
    }
}

// Nothing to register with: the reports need no registration.
void InstallEventSource(const std::string&, const std::string&) {}
void UninstallEventSource(const std::string&) {}

} // namespace platform
