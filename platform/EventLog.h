// The system's own log, for what a program cannot put in its log file (the log folder is
// gone, the disk is full) and for the service framework's failures: the Windows event log,
// standard error on POSIX. Callers give only the kind and the text, so where the reports go
// (the event source, a message table) can change here alone.
//
// On Windows a report is one event of the Application log under the program's event source,
// with the text as the one insert of the message that is just "%1": the programs carry that
// message in their message table (cmake/EventMessages.mc) and "/INSTALL" registers the
// source with the program as its message file, so Event Viewer shows the text as written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class TEventType : std::uint8_t { Error, Warning, Information };

// Reports AText. Never raises: a report that cannot be made is dropped.
void ReportSystemEvent(TEventType AType, const std::string& AText) noexcept;

// The event source of this process's reports (the service name); until it is set, the
// program's file name without its extension.
void SetEventSource(const std::string& ASource);
std::string EventSource();

// Registers ASource under the Application log: AMessageFile (a program with the message
// table) for error, warning and information events. Replaces an earlier registration of the
// same source. Raises EOSError when the registry cannot be written; a build without an event
// log does nothing.
void InstallEventSource(const std::string& ASource, const std::string& AMessageFile);
// Removes the registration of ASource; one that does not exist is no error. Raises EOSError.
void UninstallEventSource(const std::string& ASource);

// Test seam: hand every report to AHandler instead of the system's log; an empty function
// restores the system's log.
void SetSystemEventHandler(std::function<void(TEventType, const std::string&)> AHandler);

} // namespace platform
