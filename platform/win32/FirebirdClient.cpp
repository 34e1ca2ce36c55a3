#include "platform/FirebirdClient.h"

#include "platform/Format.h"
#include "platform/System.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <algorithm>

namespace platform::firebird {

namespace {

std::string Reason(DWORD AError) {
    return Format("%s (%d)", {SysErrorMessage(AError), AError});
}

bool HasFolder(const std::string& AFileName) {
    return AFileName.find_first_of("\\/:") != std::string::npos;
}

} // namespace

extern const bool KLoadsPeImages = true;

void UnloadClientModule(void* AModule) {
    FreeLibrary(reinterpret_cast<HMODULE>(AModule));
}

void* LoadClientModule(const std::string& AFileName) {
    const std::wstring name = win32::Widen(AFileName);
    // A file in a named folder loads its own dependencies from that folder; a bare name is
    // looked for in the program's folder and the system folders only, never in the current
    // folder, where anyone could have put a library of that name.
    HMODULE module = HasFolder(AFileName)
                         ? LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                         : LoadLibraryExW(name.c_str(), nullptr,
                                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        throw EDatabaseError(Format("Could not load %s: %s", {AFileName, Reason(GetLastError())}));
    return reinterpret_cast<void*>(module);
}

void* ClientFunction(void* AModule, const char* AName, const std::string& AFileName) {
    FARPROC function = GetProcAddress(reinterpret_cast<HMODULE>(AModule), AName);
    if (!function)
        throw EDatabaseError(Format("%s is not a Firebird client library: it lacks %s", {AFileName, AName}));
    return reinterpret_cast<void*>(function);
}

std::string SystemSearchName() {
    return ClientLibraryName();
}

// A services action uses the libraries of the installation's own places only.
extern const bool KServicesUseSystemSearch = false;

// Every folder's file, whether it exists or not: a missing one is named among the reasons.
std::vector<std::string> LibrariesInFolders(const std::vector<std::string>& ACandidateFolders) {
    std::vector<std::string> choices;
    for (const std::string& folder : ACandidateFolders) {
        if (folder.empty())
            continue;
        std::string path = folder;
        if (path.back() != '\\' && path.back() != '/')
            path += '\\';
        path += ClientLibraryName();
        if (std::find(choices.begin(), choices.end(), path) == choices.end())
            choices.push_back(path);
    }
    return choices;
}

const std::string& ClientLibraryName() {
    static const std::string name = "fbclient.dll";
    return name;
}

const std::string& ServerToolName() {
    static const std::string name = "GFIX.EXE";
    return name;
}

std::string ServerToolOnPath() {
    return {};
}

} // namespace platform::firebird
