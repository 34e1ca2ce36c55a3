#include "platform/TestBuild.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <string>

namespace platform {

std::string TestEnvironment(const char* AName) {
    const std::wstring name = win32::Widen(AName);
    DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    value.resize(size);
    return win32::Narrow(value);
}

void CutOff() {
    TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);
}

} // namespace platform
