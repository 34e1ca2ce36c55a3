// No event log here: a report is one line on standard error, named by the program.
#include "platform/EventLog.h"
#include "platform/System.h"

#include <cstdio>

namespace platform {

void SystemReportEvent(TEventType AType, const std::string& AText) noexcept {
    try {
        std::string program = ExecutablePath();
        program = program.substr(program.find_last_of('/') + 1);
        const char* kind = AType == TEventType::Error     ? "error"
                           : AType == TEventType::Warning ? "warning"
                                                          : "information";
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), kind, AText.c_str());
        std::fflush(stderr);
    } catch (...) {
    }
}

} // namespace platform
