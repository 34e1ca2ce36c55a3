// The parts of the file facility that are the same in both builds.
#include "platform/Files.h"
#include "platform/System.h"
#include "platform/TestBuild.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace platform {

namespace {
constexpr int KReplaceAttempts = 10;
constexpr std::uint32_t KReplacePause = 50;
} // namespace

bool WriteNewFile(const std::string& APath, std::string_view AContent, const std::string& AModelPath);
bool SystemReplaceFile(const std::string& ATarget, const std::string& AReplacement);

namespace {

std::mutex GReplaceLock;
TReplaceFileHandler GReplaceHandler;

bool ReplaceExisting(const std::string& ATarget, const std::string& AReplacement) {
    TReplaceFileHandler handler;
    {
        std::lock_guard lock(GReplaceLock);
        handler = GReplaceHandler;
    }
    return handler ? handler(ATarget, AReplacement) : SystemReplaceFile(ATarget, AReplacement);
}

// An existing file is replaced by the system's own replacement, which keeps what belongs to
// the file rather than to its bytes; where that fails (a file system without such things, a
// replacement the system could not finish, even one that removed the file) the new file is
// renamed into place.
bool PutInPlace(const std::string& ATemporary, const std::string& ATarget) {
    return (FileExists(ATarget) && ReplaceExisting(ATarget, ATemporary)) ||
           RenameReplacing(ATemporary, ATarget);
}

} // namespace

void SetReplaceFileHandler(TReplaceFileHandler AHandler) {
    std::lock_guard lock(GReplaceLock);
    GReplaceHandler = std::move(AHandler);
}

std::string TemporaryNameBeside(const std::string& ATarget) {
    static std::atomic<std::uint32_t> counter{0};
    for (;;) {
        std::string name = ATarget + ".~" + std::to_string(CurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
        if (!FileExists(name) && !DirectoryExists(name))
            return name;
    }
}

std::optional<TTemporaryName> ParseTemporaryName(std::string_view AName) {
    static constexpr std::string_view KMark = ".~", KEnd = ".tmp";
    const std::size_t mark = AName.rfind(KMark);
    if (mark == std::string_view::npos || mark == 0 || !AName.ends_with(KEnd))
        return std::nullopt;
    const std::size_t first = mark + KMark.size();
    const std::string_view numbers = AName.substr(first, AName.size() - first - KEnd.size());
    const std::size_t dash = numbers.find('-');
    auto digits = [](std::string_view AText) {
        return !AText.empty() && AText.size() <= 10 &&
               AText.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !digits(numbers.substr(0, dash)) ||
        !digits(numbers.substr(dash + 1)))
        return std::nullopt;
    const std::uint64_t process = std::stoull(std::string(numbers.substr(0, dash)));
    if (process > UINT32_MAX)
        return std::nullopt;
    return TTemporaryName{std::string(AName.substr(0, mark)), static_cast<std::uint32_t>(process)};
}

std::vector<std::string> FileNamesIn(const std::string& AFolder) {
    const std::filesystem::path folder(std::u8string(AFolder.begin(), AFolder.end()));
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code kindError;
        if (!entry.is_regular_file(kindError))
            continue;
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

std::vector<std::string> RemoveTemporariesLeftBeside(const std::string& ATarget) {
    const std::size_t cut = ATarget.find_last_of(FileNameDelimiters());
    const std::string folder = cut == std::string::npos ? std::string(".") : ATarget.substr(0, cut);
    const std::string prefix = (cut == std::string::npos ? ATarget : ATarget.substr(cut + 1)) + ".~";
    const std::string own = prefix + std::to_string(CurrentProcessId()) + "-";
    std::vector<std::string> removed;
    for (const std::string& name : FileNamesIn(folder)) {
        if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.starts_with(own))
            continue;
        const std::string path = folder + PathDelim + name;
        if (RemoveFile(path))
            removed.push_back(path);
    }
    return removed;
}

bool WriteFileAtomically(const std::string& ATarget, std::string_view AContent) {
    std::string temporary = TemporaryNameBeside(ATarget);
    if (!WriteNewFile(temporary, AContent, ATarget)) {
        RemoveFile(temporary);
        return false;
    }
    // A reader holding the file at that very moment can keep Windows from replacing it;
    // readers hold it only briefly.
    for (int attempt = 0; attempt < KReplaceAttempts; ++attempt) {
        if (PutInPlace(temporary, ATarget))
            return true;
        Sleep(KReplacePause);
    }
    // A replacement that removed the file and then failed leaves the new content only here.
    if (FileExists(ATarget))
        RemoveFile(temporary);
    return false;
}

namespace {
std::mutex GWalkLock;
std::function<void(const std::string&)> GWalkStepHandler;
} // namespace

void SetWalkStepHandler(std::function<void(const std::string& AReached)> AHandler) {
    std::lock_guard lock(GWalkLock);
    GWalkStepHandler = std::move(AHandler);
}

// Called by each platform's walk once a folder is held.
void WalkStep(const std::string& AReached) {
    if constexpr (KTestBuild) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(GWalkLock);
            handler = GWalkStepHandler;
        }
        if (handler)
            handler(AReached);
    } else {
        (void)AReached;
    }
}

// Whether a step of a walk names one entry of its folder: not the folder itself, its parent,
// or anything beyond.
bool PlainStepName(const std::string& AName) {
    return !AName.empty() && AName != "." && AName != ".." &&
           AName.find_first_of(std::string(FileNameDelimiters()) + "/") == std::string::npos &&
           AName.find('\0') == std::string::npos;
}

THeldFile::TFound THeldFile::Judge(const TEntryFacts& AFacts, bool AWantFolder) {
    if (AFacts.Link)
        return TFound::Link;
    if (AFacts.Folder != AWantFolder || !AFacts.OnDisk)
        return TFound::NotAFile;
    if (!AWantFolder && AFacts.Links > 1)
        return TFound::HardLinked;
    return TFound::Nothing;
}

} // namespace platform
