// The system's own log, for what a program cannot put in its log file (the log folder is
// gone, the disk is full) and for the service framework's failures: the Windows event log
// under the program's name, standard error on POSIX. Callers give only the kind and the
// text, so where the reports go (the event source, a message table) can change here alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class TEventType : std::uint8_t { Error, Warning, Information };

// Reports AText. Never raises: a report that cannot be made is dropped.
void ReportSystemEvent(TEventType AType, const std::string& AText) noexcept;

// Test seam: hand every report to AHandler instead of the system's log; an empty function
// restores the system's log.
void SetSystemEventHandler(std::function<void(TEventType, const std::string&)> AHandler);

} // namespace platform
