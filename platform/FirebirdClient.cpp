#include "platform/FirebirdClient.h"

#include "platform/Format.h"
#include "platform/System.h"

#include <map>
#include <mutex>

namespace platform::firebird {

// The per-build part: loading a module (raising EDatabaseError with the system's reason; a
// weaker load is told to ANotes), unloading it, finding a function in it (null when it has
// none), the file a module was loaded from, reading bytes of a file, the name the system's
// own search looks for, whether a services action may use what that search finds, how this
// build writes and judges a library's path, and the files in the caller's folders that
// ordinary connections try first.
void* LoadClientModule(const std::string& AFileName, const TLoadNotes& ANotes);
void UnloadClientModule(void* AModule);
// Whether this build loads PE images, whose width can be read before loading them.
extern const bool KLoadsPeImages;
void* ClientFunction(void* AModule, const char* AName);
std::string ModulePathOf(void* AModule, void* AFunction);
std::string ReadFileBytes(const std::string& APath, std::uint64_t AOffset, std::size_t ALength);
std::string SystemSearchName();
extern const bool KServicesUseSystemSearch;
std::string NormalisedLibraryPath(const std::string& APath);
std::string LibraryPathProblem(const std::string& APath);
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

std::string NotAClient(const std::string& AFileName, const std::string& AMissing) {
    return Format("%s is not a Firebird client library: it lacks %s (it was loaded, and unloaded again)",
                  {AFileName, AMissing});
}

template <typename F>
void Bind(F& AFunction, void* AModule, const char* AName, const std::string& AFileName) {
    AFunction = reinterpret_cast<F>(ClientFunction(AModule, AName));
    if (!AFunction)
        throw EDatabaseError(NotAClient(AFileName, AName));
}

template <typename F> void BindOptional(F& AFunction, void* AModule, const char* AName) {
    AFunction = reinterpret_cast<F>(ClientFunction(AModule, AName));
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
#undef VANTEO_BIND
    // Firebird 1.x has only isc_interprete: an older client is no reason to refuse a library.
    BindOptional(api.fb_interpret, AModule, "fb_interpret");
    BindOptional(api.isc_interprete, AModule, "isc_interprete");
    if (!api.fb_interpret && !api.isc_interprete)
        throw EDatabaseError(NotAClient(AFileName, "fb_interpret and isc_interprete"));
    return api;
}

bool HasFolder(const std::string& AFileName) {
    return AFileName.find_first_of("\\/:") != std::string::npos;
}

std::uint16_t Little16(std::string_view ABytes, std::size_t AOffset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(ABytes[AOffset]) |
                                      static_cast<unsigned char>(ABytes[AOffset + 1]) << 8);
}

std::uint32_t Little32(std::string_view ABytes, std::size_t AOffset) {
    return Little16(ABytes, AOffset) | static_cast<std::uint32_t>(Little16(ABytes, AOffset + 2)) << 16;
}

// A library file of the other width would fail to load with the system's bare "not a valid
// application" (193): it is refused first, saying which width it is.
void CheckWidth(const std::string& AFileName) {
    if (!KLoadsPeImages || !HasFolder(AFileName))
        return;
    const std::uint16_t machine = FileMachine(AFileName);
    if (machine != 0 && machine != OwnMachine())
        throw EClientLibraryWidth(Format(
            "%s is a %s library; this program is %s and loads only %s libraries",
            {AFileName, MachineWidth(machine), MachineWidth(OwnMachine()), MachineWidth(OwnMachine())}));
}

// Why a path with a folder is not loaded: nothing is read through a path that is refused,
// not even whether the file exists (a network path would be asked over the network).
std::string Refusal(const std::string& AFileName) {
    const std::string problem = HasFolder(AFileName) ? LibraryPathProblem(AFileName) : std::string();
    return problem.empty() ? std::string()
                           : Format("%s is refused: %s; a client library is loaded only from a folder on a "
                                    "local drive named in full",
                                    {AFileName, problem});
}

} // namespace

std::uint16_t ImageMachine(std::string_view AImage) {
    if (AImage.size() < 0x40 || AImage.substr(0, 2) != "MZ")
        return 0;
    const std::size_t header = Little32(AImage, 0x3C);
    if (header > AImage.size() || AImage.size() - header < 6 ||
        AImage.substr(header, 4) != std::string_view("PE\0\0", 4))
        return 0;
    return Little16(AImage, header + 4);
}

std::uint16_t FileMachine(const std::string& APath) {
    const std::string head = ReadFileBytes(APath, 0, 0x40);
    if (head.size() < 0x40 || head.compare(0, 2, "MZ") != 0)
        return 0;
    const std::string signature = ReadFileBytes(APath, Little32(head, 0x3C), 6);
    if (signature.size() < 6 || signature.compare(0, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return Little16(signature, 4);
}

std::string WindowsLibraryPathProblem(const std::string& APath) {
    std::string path = APath;
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\") || path.starts_with("\\??\\"))
        return "a device path";
    if (path.starts_with("\\\\"))
        return "a network (UNC) path";
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && path[2] == '\\';
    return drive ? std::string() : "a relative path";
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

std::shared_ptr<const TClientLibrary> TClientLibrary::Load(const std::string& AName,
                                                           const TLoadNotes& ANotes) {
    const std::string fileName = HasFolder(AName) ? NormalisedLibraryPath(AName) : AName;
    std::lock_guard lock(GLock);
    auto found = Loaded().find(fileName);
    if (found != Loaded().end())
        return found->second;
    const std::string refusal = Refusal(fileName);
    if (!refusal.empty())
        throw EDatabaseError(refusal);
    CheckWidth(fileName);
    void* module = LoadClientModule(fileName, ANotes);
    TClientApi api{};
    try {
        api = LookUp(module, fileName);
    } catch (...) {
        UnloadClientModule(module);
        throw;
    }
    auto library = std::make_shared<const TClientLibrary>(
        fileName, api, ModulePathOf(module, reinterpret_cast<void*>(api.isc_attach_database)));
    Loaded()[fileName] = library;
    return library;
}

std::string TClientLibrary::ErrorText(const TStatusVector& AStatus) const {
    std::string text;
    const ISC_STATUS* vector = AStatus.data();
    // Room for any message; isc_interprete is told no size (its documentation asks for 512).
    char line[4096];
    // Bounded: each message takes at least two places of the vector.
    for (std::size_t round = 0; round < StatusLength; ++round) {
        line[0] = '\0';
        const bool more = FApi.fb_interpret ? FApi.fb_interpret(line, sizeof line, &vector) > 0
                                            : FApi.isc_interprete(line, &vector) > 0;
        if (!more)
            break;
        line[sizeof line - 1] = '\0';
        text += (text.empty() ? "" : "\r\n") + std::string(line);
    }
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

void Tell(const TLoadNotes& ANotes, TLoadNote::TKind AKind, const std::string& AText) {
    if (ANotes)
        ANotes({AKind, AText});
}

// One candidate of ordinary connections: the library, or why it was refused (added to
// AReasons and told to ANotes).
std::shared_ptr<const TClientLibrary> TryCandidate(const std::string& AChoice, std::string& AReasons,
                                                   const TLoadNotes& ANotes) {
    const std::string refusal = Refusal(AChoice);
    if (!refusal.empty()) {
        Tell(ANotes, TLoadNote::TKind::PassedOver, refusal);
        AReasons += "\r\n  " + refusal;
        return nullptr;
    }
    if (HasFolder(AChoice) && !FileExists(AChoice)) {
        Tell(ANotes, TLoadNote::TKind::Missing, AChoice + ": not found");
        AReasons += "\r\n  " + AChoice + ": not found";
        return nullptr;
    }
    try {
        return TClientLibrary::Load(AChoice, ANotes);
    } catch (const EDatabaseError& E) {
        Tell(ANotes, TLoadNote::TKind::PassedOver, E.Message());
        AReasons += "\r\n  " + E.Message();
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const TClientLibrary>
DefaultClientLibrary(const std::function<std::vector<std::string>()>& ACandidateFolders,
                     const TLoadNotes& ANotes) {
    if (auto library = LoadedDefaultClientLibrary())
        return library;
    std::vector<std::string> choices =
        LibrariesInFolders(ACandidateFolders ? ACandidateFolders() : std::vector<std::string>());
    if (!SearchName().empty())
        choices.push_back(SearchName());
    std::string reasons;
    for (const std::string& choice : choices) {
        if (auto library = TryCandidate(choice, reasons, ANotes)) {
            std::lock_guard lock(GLock);
            Default() = library;
            return library;
        }
    }
    throw EDatabaseError(
        Format("The Firebird client library %s could not be loaded%s",
               {ClientLibraryName(), reasons.empty() ? std::string(": none found") : reasons}));
}

std::shared_ptr<const TClientLibrary> LoadedDefaultClientLibrary() {
    std::lock_guard lock(GLock);
    return Default();
}

} // namespace platform::firebird
