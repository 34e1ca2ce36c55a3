#include "platform/FirebirdClient.h"

#include "platform/Format.h"

#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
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

void* LoadClientModule(const std::string& AFileName) {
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

void* ClientFunction(void* AModule, const char* AName, const std::string& AFileName) {
    dlerror();
    void* function = dlsym(AModule, AName);
    if (!function)
        throw EDatabaseError(Format("%s is not a Firebird client library: it lacks %s", {AFileName, AName}));
    return function;
}

std::string SystemSearchName() {
    return ClientLibraryName();
}

// The distribution's library serves services actions too.
extern const bool KServicesUseSystemSearch = true;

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
