#include "platform/win32/SystemLibrary.h"

namespace platform::win32 {

namespace {

// The system folder's path and AName, for a system that refuses LOAD_LIBRARY_SEARCH_SYSTEM32
// (Windows 7 without KB2533623).
std::wstring InSystemFolder(const wchar_t* AName) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\" + AName;
}

} // namespace

TSystemLibrary::TSystemLibrary(const wchar_t* AName) : FName(AName) {
    FModule = LoadLibraryExW(AName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!FModule && GetLastError() == ERROR_INVALID_PARAMETER) {
        const std::wstring path = InSystemFolder(AName);
        // Its own dependencies then come from its folder, the system folder, first.
        if (!path.empty())
            FModule = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!FModule)
        FError = GetLastError();
}

TSystemLibrary::~TSystemLibrary() {
    if (FModule)
        FreeLibrary(FModule);
}

FARPROC TSystemLibrary::Address(const char* AName) {
    if (!FModule)
        return nullptr;
    FARPROC address = GetProcAddress(FModule, AName);
    if (!address)
        FError = GetLastError();
    return address;
}

} // namespace platform::win32
