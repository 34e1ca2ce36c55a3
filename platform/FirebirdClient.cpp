#include "platform/FirebirdClient.h"

#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/System.h"

#include <map>
#include <mutex>

namespace platform::firebird {

// The per-build part: loading a module and finding a function in it (both raise
// EDatabaseError with the system's reason), the name the system's own search looks for,
// whether a services action may use what that search finds, and the files in the caller's
// folders that ordinary connections try first.
void* LoadClientModule(const std::string& AFileName);
void UnloadClientModule(void* AModule);
// Whether this build loads PE images, whose width can be read before loading them.
extern const bool KLoadsPeImages;
void* ClientFunction(void* AModule, const char* AName, const std::string& AFileName);
std::string SystemSearchName();
extern const bool KServicesUseSystemSearch;
std::vector<std::string> LibrariesInFolders(const std::vector<std::string>& ACandidateFolders);

namespace {

std::mutex GLock;
std::optional<std::string> GSystemLibraryOverride;

// Loaded libraries by the name they were asked for; never unloaded (see the header).
std::map<std::string, std::shared_ptr<const TClientLibrary>>& Loaded() {
    static auto* loaded = new std::map<std::string, std::shared_ptr<const TClientLibrary>>();
    return *loaded;
}

std::shared_ptr<const TClientLibrary>& Default() {
    static auto* library = new std::shared_ptr<const TClientLibrary>();
    return *library;
}

template <typename F>
void Bind(F& AFunction, void* AModule, const char* AName, const std::string& AFileName) {
    AFunction = reinterpret_cast<F>(ClientFunction(AModule, AName, AFileName));
}

TClientApi LookUp(void* AModule, const std::string& AFileName) {
    TClientApi api{};
#define VANTEO_BIND(name) Bind(api.name, AModule, #name, AFileName)
    VANTEO_BIND(isc_attach_database);
    VANTEO_BIND(isc_detach_database);
    VANTEO_BIND(isc_drop_database);
    VANTEO_BIND(isc_start_multiple);
    VANTEO_BIND(isc_commit_transaction);
    VANTEO_BIND(isc_rollback_transaction);
    VANTEO_BIND(isc_dsql_allocate_statement);
    VANTEO_BIND(isc_dsql_prepare);
    VANTEO_BIND(isc_dsql_describe);
    VANTEO_BIND(isc_dsql_describe_bind);
    VANTEO_BIND(isc_dsql_sql_info);
    VANTEO_BIND(isc_dsql_execute);
    VANTEO_BIND(isc_dsql_execute2);
    VANTEO_BIND(isc_dsql_execute_immediate);
    VANTEO_BIND(isc_dsql_fetch);
    VANTEO_BIND(isc_dsql_free_statement);
    VANTEO_BIND(isc_open_blob2);
    VANTEO_BIND(isc_get_segment);
    VANTEO_BIND(isc_close_blob);
    VANTEO_BIND(isc_service_attach);
    VANTEO_BIND(isc_service_detach);
    VANTEO_BIND(isc_service_start);
    VANTEO_BIND(isc_service_query);
    VANTEO_BIND(isc_sqlcode);
    VANTEO_BIND(fb_interpret);
#undef VANTEO_BIND
    return api;
}

bool HasFolder(const std::string& AFileName) {
    return AFileName.find_first_of("\\/:") != std::string::npos;
}

std::uint16_t Little16(std::string_view ABytes, std::size_t AOffset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(ABytes[AOffset]) |
                                      static_cast<unsigned char>(ABytes[AOffset + 1]) << 8);
}

// A library file of the other width would fail to load with the system's bare "not a valid
// application" (193): it is refused first, saying which width it is.
void CheckWidth(const std::string& AFileName) {
    if (!KLoadsPeImages || !HasFolder(AFileName))
        return;
    std::string image;
    if (ReadWholeFile(AFileName, image, 256u << 20) != TReadResult::Ok)
        return; // the loader reports what is wrong with it
    const std::uint16_t machine = ImageMachine(image);
    if (machine != 0 && machine != OwnMachine())
        throw EClientLibraryWidth(Format(
            "%s is a %s library; this program is %s and loads only %s libraries",
            {AFileName, MachineWidth(machine), MachineWidth(OwnMachine()), MachineWidth(OwnMachine())}));
}

} // namespace

std::uint16_t ImageMachine(std::string_view AImage) {
    if (AImage.size() < 0x40 || AImage.substr(0, 2) != "MZ")
        return 0;
    const std::size_t header = Little16(AImage, 0x3C) | static_cast<std::size_t>(Little16(AImage, 0x3E))
                                                            << 16;
    if (header > AImage.size() || AImage.size() - header < 6 ||
        AImage.substr(header, 4) != std::string_view("PE\0\0", 4))
        return 0;
    return Little16(AImage, header + 4);
}

std::string MachineWidth(std::uint16_t AMachine) {
    switch (AMachine) {
    case 0x14c:
        return "32-bit";
    case 0x8664:
        return "64-bit";
    case 0xAA64:
        return "ARM64";
    }
    return Format("machine 0x%x", {AMachine});
}

std::uint16_t OwnMachine() {
    return sizeof(void*) == 8 ? 0x8664 : 0x14c;
}

std::shared_ptr<const TClientLibrary> TClientLibrary::Load(const std::string& AFileName) {
    std::lock_guard lock(GLock);
    auto found = Loaded().find(AFileName);
    if (found != Loaded().end())
        return found->second;
    CheckWidth(AFileName);
    void* module = LoadClientModule(AFileName);
    TClientApi api{};
    try {
        api = LookUp(module, AFileName);
    } catch (...) {
        UnloadClientModule(module);
        throw;
    }
    auto library = std::make_shared<const TClientLibrary>(AFileName, api);
    Loaded()[AFileName] = library;
    return library;
}

std::string TClientLibrary::ErrorText(const TStatusVector& AStatus) const {
    std::string text;
    const ISC_STATUS* vector = AStatus.data();
    char line[1024];
    while (FApi.fb_interpret(line, sizeof line, &vector) > 0)
        text += (text.empty() ? "" : "\r\n") + std::string(line);
    return text.empty() ? Format("Firebird error %d", {AStatus[1]}) : text;
}

void TClientLibrary::Check(const TStatusVector& AStatus) const {
    if (!Failed(AStatus))
        return;
    throw EFirebirdError(ErrorText(AStatus), FApi.isc_sqlcode(AStatus.data()), AStatus[1]);
}

namespace {

std::string SearchName() {
    std::lock_guard lock(GLock);
    return GSystemLibraryOverride ? *GSystemLibraryOverride : SystemSearchName();
}

} // namespace

std::string SystemClientLibrary() {
    std::string name = KServicesUseSystemSearch ? SearchName() : std::string();
    if (name.empty())
        return {};
    try {
        TClientLibrary::Load(name);
        return name;
    } catch (const EDatabaseError&) {
        return {};
    }
}

void SetSystemClientLibraryOverride(std::optional<std::string> AName) {
    std::lock_guard lock(GLock);
    GSystemLibraryOverride = std::move(AName);
    Default().reset();
}

namespace {

// One candidate of ordinary connections: the library, or why it was refused (added to
// AReasons).
std::shared_ptr<const TClientLibrary>
TryCandidate(const std::string& AChoice, std::string& AReasons,
             const std::function<void(const std::string&)>& AOnWrongWidth) {
    if (HasFolder(AChoice) && !FileExists(AChoice)) {
        AReasons += "\r\n  " + AChoice + ": not found";
        return nullptr;
    }
    try {
        return TClientLibrary::Load(AChoice);
    } catch (const EClientLibraryWidth& E) {
        if (AOnWrongWidth)
            AOnWrongWidth(E.Message());
        AReasons += "\r\n  " + E.Message();
    } catch (const EDatabaseError& E) {
        AReasons += "\r\n  " + E.Message();
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const TClientLibrary>
DefaultClientLibrary(const std::function<std::vector<std::string>()>& ACandidateFolders,
                     const std::function<void(const std::string&)>& AOnWrongWidth) {
    {
        std::lock_guard lock(GLock);
        if (Default())
            return Default();
    }
    std::vector<std::string> choices =
        LibrariesInFolders(ACandidateFolders ? ACandidateFolders() : std::vector<std::string>());
    if (!SearchName().empty())
        choices.push_back(SearchName());
    std::string reasons;
    for (const std::string& choice : choices) {
        if (auto library = TryCandidate(choice, reasons, AOnWrongWidth)) {
            std::lock_guard lock(GLock);
            Default() = library;
            return library;
        }
    }
    throw EDatabaseError(
        Format("The Firebird client library %s could not be loaded%s",
               {ClientLibraryName(), reasons.empty() ? std::string(": none found") : reasons}));
}

} // namespace platform::firebird
