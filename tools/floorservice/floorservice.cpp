// floorservice   a Windows service that does nothing but answer its manager: it reports running,
//                waits, and reports stopped when asked to stop or at shutdown. The caller
//                registers it (scmprobe create); an own-process service answers to any name.
// It is what any service holds while idle (ntdll, kernel32, advapi32 and the C run-time, one
// dispatcher thread and one service thread), the floor the idle programs are measured against.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE GStatusHandle = nullptr;
HANDLE GStopped = nullptr;
wchar_t GName[] = L"VanteoFloorService";

void Report(DWORD AState) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = AState;
    status.dwControlsAccepted = AState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(GStatusHandle, &status);
}

DWORD WINAPI Control(DWORD ACode, DWORD, void*, void*) {
    if (ACode == SERVICE_CONTROL_STOP || ACode == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(GStopped);
    }
    return NO_ERROR;
}

void WINAPI Main(DWORD, wchar_t**) {
    GStatusHandle = RegisterServiceCtrlHandlerExW(GName, Control, nullptr);
    if (!GStatusHandle)
        return;
    Report(SERVICE_RUNNING);
    WaitForSingleObject(GStopped, INFINITE);
    Report(SERVICE_STOPPED);
}

} // namespace

int main() {
    GStopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYW table[] = {{GName, Main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
