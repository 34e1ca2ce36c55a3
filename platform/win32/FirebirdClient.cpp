#include "platform/FirebirdClient.h"

#include "platform/Format.h"
#include "platform/LibrarySearch.h"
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

std::string SystemFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? win32::Narrow(std::wstring_view(folder, length))
                                            : std::string();
}

void TellWeaker(const TLoadNotes& ANotes, const std::string& AFileName) {
    if (ANotes)
        ANotes(
            {TLoadNote::TKind::WeakerSearch,
             Format(
                 "%s: this Windows lacks the safe search of LoadLibraryEx (update KB2533623): it is loaded "
                 "with LOAD_WITH_ALTERED_SEARCH_PATH, and its dependencies may come from the current folder "
                 "and PATH",
                 {AFileName})});
}

HMODULE LoadModule(const std::string& AFileName, const TLoadNotes& ANotes) {
    const bool safe = SafeLibrarySearchAvailable();
    if (HasFolder(AFileName)) {
        // Its dependencies from its own folder and the system folder only.
        if (!safe)
            TellWeaker(ANotes, AFileName);
        return LoadLibraryExW(win32::Widen(AFileName).c_str(), nullptr,
                              safe ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                   : LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    // A bare name: the program's folder and the system folder, never the current folder,
    // where anyone could have put a library of that name.
    if (safe)
        return LoadLibraryExW(win32::Widen(AFileName).c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Without the flags, the system folder's file named in full (the program's folder is a
    // candidate folder of its own).
    const std::string inSystem = SystemFolder() + "\\" + AFileName;
    TellWeaker(ANotes, inSystem);
    return LoadLibraryExW(win32::Widen(inSystem).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

extern const bool KLoadsPeImages = true;

void UnloadClientModule(void* AModule) {
    FreeLibrary(reinterpret_cast<HMODULE>(AModule));
}

void* LoadClientModule(const std::string& AFileName, const TLoadNotes& ANotes) {
    HMODULE module = LoadModule(AFileName, ANotes);
    if (!module)
        throw EDatabaseError(Format("Could not load %s: %s", {AFileName, Reason(GetLastError())}));
    return reinterpret_cast<void*>(module);
}

void* ClientFunction(void* AModule, const char* AName) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(AModule), AName));
}

std::string ModulePathOf(void* AModule, void*) {
    std::wstring path(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(reinterpret_cast<HMODULE>(AModule), path.data(), static_cast<DWORD>(path.size()));
    return length > 0 && length < path.size() ? win32::Narrow(std::wstring_view(path.data(), length))
                                              : std::string();
}

// Shared for reading, writing and deleting: the headers of a library another process holds
// can still be read.
std::string ReadFileBytes(const std::string& APath, std::uint64_t AOffset, std::size_t ALength) {
    HANDLE file = CreateFileW(win32::Widen(APath).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes(ALength, '\0');
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(AOffset);
    DWORD read = 0;
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) ||
        !ReadFile(file, bytes.data(), static_cast<DWORD>(ALength), &read, nullptr))
        read = 0;
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

std::string SystemSearchName() {
    return ClientLibraryName();
}

// A services action uses the libraries of the installation's own places only.
extern const bool KServicesUseSystemSearch = false;

std::string NormalisedLibraryPath(const std::string& APath) {
    std::string path = APath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string LibraryPathProblem(const std::string& APath) {
    return WindowsLibraryPathProblem(APath);
}

// Every folder's file, whether it exists or not: a missing one is named among the reasons.
std::vector<std::string> LibrariesInFolders(const std::vector<std::string>& ACandidateFolders) {
    std::vector<std::string> choices;
    for (const std::string& folder : ACandidateFolders) {
        if (folder.empty())
            continue;
        std::string path = NormalisedLibraryPath(folder);
        if (path.back() != '\\')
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
