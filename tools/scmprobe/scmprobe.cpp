// scmprobe config NAME           prints the service's registration, one "key=value" a line,
//                                its description last
// scmprobe recovery NAME         prints what the manager does when the service fails:
//                                "reset=<s> actions=restart/<ms>,...,none/0 noncrash=<0|1>",
//                                or "unsupported (<error>)" when the manager cannot say
// scmprobe state NAME            prints the service's state
// scmprobe exitcode NAME         prints the exit codes of its last status: "<Win32> <specific>"
// scmprobe start|stop|pause|continue NAME [SECONDS]
//                                sends the request and waits (30 s by default) until the
//                                service reaches the state it leads to; prints the state
// scmprobe starttype NAME auto|demand|disabled
//                                changes the service's start type
// scmprobe create NAME PATH      registers the program PATH as an own-process service NAME
//                                that is started on demand (scripts/bench.sh's floor)
// scmprobe remove NAME           stops the service if it runs and deletes it (exit 0 also
//                                when it does not exist)
// scmprobe eventsource NAME TEXT prints the event source NAME as the registry holds it under
//                                the Application log ("file=<EventMessageFile>",
//                                "types=<TypesSupported>"), then "message=" and what Event
//                                Viewer would show for an event of message 1 with the insert
//                                TEXT; "absent" when the source is not registered
// scmprobe events NAME           prints the Application log's events of source NAME, newest
//                                first, one "<type> <message id> <first insert>" a line;
//                                "no records" when the log holds none at all (Wine's keeps
//                                none)
// Exit code 0 when it worked, 1 otherwise.
#include "platform/System.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

void Print(const std::string& AText) {
    std::string line = AText + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

const char* StateName(DWORD AState) {
    switch (AState) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    }
    return "UNKNOWN";
}

DWORD StateOf(SC_HANDLE AService) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(AService, &status) ? status.dwCurrentState : 0;
}

bool WaitFor(SC_HANDLE AService, DWORD AState, DWORD ASeconds) {
    for (DWORD waited = 0; waited < ASeconds * 10; ++waited) {
        if (StateOf(AService) == AState)
            return true;
        Sleep(100);
    }
    return StateOf(AService) == AState;
}

int Fail(const std::string& AWhat) {
    Print("error: " + AWhat + " (" + std::to_string(GetLastError()) + ")");
    return 1;
}

int ExitCodes(SC_HANDLE AService) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(AService, &status))
        return Fail("QueryServiceStatus");
    Print(std::to_string(status.dwWin32ExitCode) + " " + std::to_string(status.dwServiceSpecificExitCode));
    return 0;
}

// The description the services console and "sc qc" show.
int Description(SC_HANDLE AService) {
    DWORD needed = 0;
    QueryServiceConfig2W(AService, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed > sizeof(SERVICE_DESCRIPTIONW) ? needed : sizeof(SERVICE_DESCRIPTIONW));
    if (!QueryServiceConfig2W(AService, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed))
        return Fail("QueryServiceConfig2");
    LPCWSTR text = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription;
    Print("description=" + (text ? platform::win32::Narrow(text) : std::string()));
    return 0;
}

int Config(SC_HANDLE AService) {
    DWORD needed = 0;
    QueryServiceConfigW(AService, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(AService, config, needed, &needed))
        return Fail("QueryServiceConfig");
    auto text = [](LPCWSTR AValue) { return AValue ? platform::win32::Narrow(AValue) : std::string(); };
    Print("type=" + std::to_string(config->dwServiceType));
    Print("start=" + std::to_string(config->dwStartType));
    Print("error=" + std::to_string(config->dwErrorControl));
    Print("path=" + text(config->lpBinaryPathName));
    Print("group=" + text(config->lpLoadOrderGroup));
    Print("account=" + text(config->lpServiceStartName));
    Print("display=" + text(config->lpDisplayName));
    std::string dependencies;
    for (LPCWSTR d = config->lpDependencies; d && *d; d += wcslen(d) + 1)
        dependencies += text(d) + ";";
    Print("dependencies=" + dependencies);
    return Description(AService);
}

int StartType(SC_HANDLE AService, const std::string& AType) {
    DWORD type;
    if (AType == "auto")
        type = SERVICE_AUTO_START;
    else if (AType == "demand")
        type = SERVICE_DEMAND_START;
    else if (AType == "disabled")
        type = SERVICE_DISABLED;
    else {
        Print("error: unknown start type " + AType);
        return 1;
    }
    if (!ChangeServiceConfigW(AService, SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr))
        return Fail("ChangeServiceConfig");
    return 0;
}

int Recovery(SC_HANDLE AService) {
    DWORD needed = 0;
    QueryServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : sizeof(SERVICE_FAILURE_ACTIONSW));
    if (!QueryServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed)) {
        Print("unsupported (" + std::to_string(GetLastError()) + ")");
        return 0;
    }
    const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    std::string actions;
    for (DWORD i = 0; i < failure->cActions; ++i) {
        const SC_ACTION& action = failure->lpsaActions[i];
        actions += std::string(i ? "," : "") + (action.Type == SC_ACTION_RESTART ? "restart/" : "none/") +
                   std::to_string(action.Delay);
    }
    SERVICE_FAILURE_ACTIONS_FLAG flag{};
    std::string nonCrash = "unsupported";
    if (QueryServiceConfig2W(AService, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, reinterpret_cast<BYTE*>(&flag),
                             sizeof flag, &needed))
        nonCrash = flag.fFailureActionsOnNonCrashFailures ? "1" : "0";
    Print("reset=" + std::to_string(failure->dwResetPeriod) + " actions=" + actions +
          " noncrash=" + nonCrash);
    return 0;
}

int Control(SC_HANDLE AService, const std::string& ARequest, DWORD ASeconds) {
    DWORD target;
    BOOL sent;
    SERVICE_STATUS status{};
    if (ARequest == "start") {
        target = SERVICE_RUNNING;
        sent = StartServiceW(AService, 0, nullptr);
    } else if (ARequest == "stop") {
        target = SERVICE_STOPPED;
        sent = ControlService(AService, SERVICE_CONTROL_STOP, &status);
    } else if (ARequest == "pause") {
        target = SERVICE_PAUSED;
        sent = ControlService(AService, SERVICE_CONTROL_PAUSE, &status);
    } else if (ARequest == "continue") {
        target = SERVICE_RUNNING;
        sent = ControlService(AService, SERVICE_CONTROL_CONTINUE, &status);
    } else {
        Print("error: unknown request " + ARequest);
        return 1;
    }
    if (!sent)
        return Fail(ARequest);
    bool reached = WaitFor(AService, target, ASeconds);
    Print(StateName(StateOf(AService)));
    return reached ? 0 : 1;
}

int Remove(SC_HANDLE AManager, const std::wstring& AName) {
    SC_HANDLE service = OpenServiceW(AManager, AName.c_str(), SERVICE_ALL_ACCESS);
    if (!service)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : Fail("OpenService");
    SERVICE_STATUS status{};
    if (StateOf(service) != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        WaitFor(service, SERVICE_STOPPED, 15);
    }
    BOOL deleted = DeleteService(service) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
    CloseServiceHandle(service);
    return deleted ? 0 : Fail("DeleteService");
}

int Create(SC_HANDLE AManager, const std::wstring& AName, const std::string& APath) {
    const std::wstring image = L"\"" + platform::win32::Widen(APath) + L"\"";
    SC_HANDLE service = CreateServiceW(AManager, AName.c_str(), AName.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service)
        return Fail("CreateService");
    CloseServiceHandle(service);
    return 0;
}

std::string Narrow(LPCWSTR AText) {
    return AText ? platform::win32::Narrow(AText) : std::string();
}

// Read with the registry API and the message functions alone, as Event Viewer reads them.
int EventSource(const std::wstring& AName, const std::string& AText) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + AName;
    wchar_t file[MAX_PATH * 2] = {};
    DWORD size = sizeof file;
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile",
                                  RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, file, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
            RegCloseKey(opened);
            Print("registered without EventMessageFile");
            return 0;
        }
        Print("absent");
        return 0;
    }
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return Fail("RegGetValue EventMessageFile");
    }
    DWORD types = 0;
    size = sizeof types;
    status = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", RRF_RT_REG_DWORD, nullptr,
                          &types, &size);
    Print("file=" + Narrow(file));
    Print("types=" + (status == ERROR_SUCCESS ? std::to_string(types) : std::string("none")));

    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return Fail("LoadLibraryEx " + Narrow(file));
    const std::wstring insert = platform::win32::Widen(AText);
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insert.c_str())};
    LPWSTR message = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module,
        1, 0, reinterpret_cast<LPWSTR>(&message), 0, reinterpret_cast<va_list*>(arguments));
    int result = 0;
    if (length == 0) {
        result = Fail("FormatMessage");
    } else {
        Print("message=" + Narrow(message));
        LocalFree(message);
    }
    FreeLibrary(module);
    return result;
}

const char* EventTypeName(WORD AType) {
    switch (AType) {
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    }
    return "other";
}

// Prints the events of one record buffer that come from ASource; answers how many.
int PrintEvents(const std::vector<BYTE>& ABuffer, DWORD ARead, const std::wstring& ASource) {
    int found = 0;
    for (DWORD offset = 0; offset + sizeof(EVENTLOGRECORD) <= ARead;) {
        const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(ABuffer.data() + offset);
        if (record->Length == 0)
            break;
        // The source name follows the fixed part of the record.
        if (ASource == reinterpret_cast<const wchar_t*>(record + 1)) {
            const auto* insert = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(record) +
                                                                  record->StringOffset);
            Print(std::string(EventTypeName(record->EventType)) + " " +
                  std::to_string(record->EventID & 0xFFFF) + " " +
                  (record->NumStrings ? Narrow(insert) : std::string()));
            ++found;
        }
        offset += record->Length;
    }
    return found;
}

// Read with the event-log API, as Event Viewer reads the log.
int Events(const std::wstring& ASource) {
    HANDLE log = OpenEventLogW(nullptr, L"Application");
    if (!log)
        return Fail("OpenEventLog");
    DWORD count = 0;
    if (!GetNumberOfEventLogRecords(log, &count))
        count = 0;
    std::vector<BYTE> buffer(0x10000);
    int found = 0;
    for (;;) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            const DWORD error = GetLastError();
            if (error == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
                buffer.resize(needed);
                continue;
            }
            if (error == ERROR_HANDLE_EOF)
                break;
            CloseEventLog(log);
            return Fail("ReadEventLog");
        }
        if (read == 0)
            break;
        found += PrintEvents(buffer, read, ASource);
    }
    CloseEventLog(log);
    if (count == 0 && found == 0)
        Print("no records");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::SetCommandLineArguments(argc, argv);
    const auto& arguments = platform::CommandLineArguments();
    if (arguments.size() < 2) {
        Print("usage: scmprobe "
              "config|recovery|state|exitcode|start|stop|pause|continue|starttype|create|remove|"
              "eventsource|events NAME [SECONDS|TYPE|PATH|TEXT]");
        return 1;
    }
    const std::string& command = arguments[0];
    std::wstring name = platform::win32::Widen(arguments[1]);
    const std::string extra = arguments.size() > 2 ? arguments[2] : std::string();
    if (command == "eventsource")
        return EventSource(name, extra);
    if (command == "events")
        return Events(name);
    DWORD seconds = command != "starttype" && command != "create" && !extra.empty()
                        ? static_cast<DWORD>(std::stoul(extra))
                        : 30;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return Fail("OpenSCManager");
    int result;
    if (command == "remove") {
        result = Remove(manager, name);
    } else if (command == "create") {
        result = Create(manager, name, extra);
    } else {
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
        if (!service) {
            result = Fail("OpenService");
        } else {
            if (command == "config")
                result = Config(service);
            else if (command == "recovery")
                result = Recovery(service);
            else if (command == "state")
                result = (Print(StateName(StateOf(service))), 0);
            else if (command == "exitcode")
                result = ExitCodes(service);
            else if (command == "starttype")
                result = StartType(service, extra);
            else
                result = Control(service, command, seconds);
            CloseServiceHandle(service);
        }
    }
    CloseServiceHandle(manager);
    return result;
}
