#include "platform/Shell.h"
#include "platform/win32/Wide.h"

#include <windows.h>

namespace platform {

// The program is started directly, as the shell's "open" of an executable would, without
// loading the shell into the service for it.
bool SystemShellOpen(const std::string& AFileName, const std::string& AParameters) {
    const std::wstring file = win32::Widen(AFileName);
    // The program name only needs quotes; the parameters go as the caller wrote them.
    std::wstring commandLine = L"\"" + file + L"\"";
    if (!AParameters.empty())
        commandLine += L" " + win32::Widen(AParameters);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace platform
