#include "platform/Shell.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

bool SystemShellOpen(const std::string& AFileName, const std::string& AParameters) {
    const std::wstring file = win32::Widen(AFileName);
    const std::wstring parameters = win32::Widen(AParameters);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                      nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace platform
