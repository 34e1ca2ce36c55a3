// Reports to the Windows event log, with the program's file name (without extension) as the
// event source.
#include "platform/EventLog.h"
#include "platform/System.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

namespace {

std::string EventSource() {
    std::string name = ExecutablePath();
    name = name.substr(name.find_last_of("\\/:") + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

WORD EventTypeOf(TEventType AType) {
    switch (AType) {
    case TEventType::Error:
        return EVENTLOG_ERROR_TYPE;
    case TEventType::Warning:
        return EVENTLOG_WARNING_TYPE;
    case TEventType::Information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

} // namespace

void SystemReportEvent(TEventType AType, const std::string& AText) noexcept {
    try {
        HANDLE source = RegisterEventSourceW(nullptr, win32::Widen(EventSource()).c_str());
        if (!source)
            return;
        std::wstring text = win32::Widen(AText);
        LPCWSTR strings[1] = {text.c_str()};
        ReportEventW(source, EventTypeOf(AType), 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    } catch (...) {
    }
}

} // namespace platform
