#include "platform/LibrarySearch.h"

#include "platform/Exception.h"
#include "platform/Format.h"

#include <windows.h>

namespace platform {

namespace {

// Looked up rather than imported: a Windows 7 without KB2533623 lacks it, and the program
// must still start there.
using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);

TSetDefaultDllDirectories SetDefaultDllDirectoriesFunction() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? reinterpret_cast<TSetDefaultDllDirectories>(
                          reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")))
                    : nullptr;
}

} // namespace

// The documented test: the LOAD_LIBRARY_SEARCH_* flags exist where AddDllDirectory does.
bool SystemHasSafeLibrarySearch() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 && GetProcAddress(kernel32, "AddDllDirectory") != nullptr;
}

std::string RestrictLibrarySearch() {
    TSetDefaultDllDirectories restrict =
        SafeLibrarySearchAvailable() ? SetDefaultDllDirectoriesFunction() : nullptr;
    if (restrict&& restrict(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return {};
    const DWORD error = restrict ? GetLastError() : ERROR_PROC_NOT_FOUND;
    // What every Windows has: the current folder out of the search; PATH stays in it.
    SetDllDirectoryW(L"");
    return Format("The default library search could not be narrowed to the system folder (%s, %d): "
                  "libraries loaded by a bare name may still come from the folders of PATH "
                  "(Windows 7 needs update KB2533623)",
                  {SysErrorMessage(error), error});
}

} // namespace platform
