#include "platform/FirebirdClient.h"

#include "platform/Format.h"

#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace platform::firebird {

namespace {

// dlerror's text for the last failure, or a fallback.
std::string LastLoaderError() {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

// The client announces the process to the server by its executable's path, converted from
// the process's character type; a program that never chose one has plain ASCII, and one in a
// folder with an accented name could not attach at all. The program's texts and paths are
// UTF-8: so is its character type, chosen once before the first library is loaded.
void UseUtf8CharacterType() {
    static const bool chosen = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)chosen;
}

} // namespace

void* LoadClientModule(const std::string& AFileName, const TLoadNotes&) {
    UseUtf8CharacterType();
    // A bare name goes through the dynamic loader's own search (the distribution's
    // library); a name with a folder is that file only.
    void* module = dlopen(AFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw EDatabaseError(Format("Could not load %s: %s", {AFileName, LastLoaderError()}));
    return module;
}

extern const bool KLoadsPeImages = false;

void UnloadClientModule(void* AModule) {
    dlclose(AModule);
}

void* ClientFunction(void* AModule, const char* AName) {
    dlerror();
    return dlsym(AModule, AName);
}

std::string ModulePathOf(void*, void* AFunction) {
    Dl_info info{};
    return AFunction && dladdr(AFunction, &info) != 0 && info.dli_fname ? info.dli_fname : std::string();
}

std::string ReadFileBytes(const std::string& APath, std::uint64_t AOffset, std::size_t ALength) {
    const int file = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    std::string bytes(ALength, '\0');
    const ssize_t read = ::pread(file, bytes.data(), ALength, static_cast<off_t>(AOffset));
    ::close(file);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

std::string SystemSearchName() {
    return ClientLibraryName();
}

// The distribution's library serves services actions too.
extern const bool KServicesUseSystemSearch = true;

std::string NormalisedLibraryPath(const std::string& APath) {
    return APath;
}

std::string LibraryPathProblem(const std::string& APath) {
    return !APath.empty() && APath.front() == '/' ? std::string() : std::string("a relative path");
}

// Ordinary connections use the distribution's library only.
std::vector<std::string> LibrariesInFolders(const std::vector<std::string>&) {
    return {};
}

const std::string& ClientLibraryName() {
    static const std::string name = "libfbclient.so.2";
    return name;
}

const std::string& ServerToolName() {
    static const std::string name = "gfix";
    return name;
}

std::string ServerToolOnPath() {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        std::size_t end = folders.find(':');
        std::string folder(folders.substr(0, end));
        folders.remove_prefix(end == std::string_view::npos ? folders.size() : end + 1);
        if (folder.empty() || folder.front() != '/')
            continue; // an empty or relative entry would mean the current folder
        std::string candidate = folder + "/" + ServerToolName();
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace platform::firebird
