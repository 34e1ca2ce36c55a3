// The parts of the file facility that are the same in both builds.
#include "platform/Files.h"
#include "platform/System.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace platform {

namespace {
constexpr int KReplaceAttempts = 10;
constexpr std::uint32_t KReplacePause = 50;
} // namespace

bool WriteNewFile(const std::string& APath, std::string_view AContent, const std::string& AModelPath);

std::string TemporaryNameBeside(const std::string& ATarget) {
    static std::atomic<std::uint32_t> counter{0};
    for (;;) {
        std::string name = ATarget + ".~" + std::to_string(CurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
        if (!FileExists(name) && !DirectoryExists(name))
            return name;
    }
}

std::vector<std::string> RemoveTemporariesLeftBeside(const std::string& ATarget) {
    const auto toPath = [](const std::string& AUtf8) {
        return std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(AUtf8.data()), AUtf8.size()));
    };
    const std::filesystem::path target = toPath(ATarget);
    const std::u8string u8Prefix = target.filename().u8string() + u8".~";
    const std::string prefix(u8Prefix.begin(), u8Prefix.end());
    const std::string own = prefix + std::to_string(CurrentProcessId()) + "-";
    std::vector<std::string> removed;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        const std::u8string u8Name = entry.path().filename().u8string();
        const std::string name(u8Name.begin(), u8Name.end());
        if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.starts_with(own))
            continue;
        const std::u8string u8Path = entry.path().u8string();
        const std::string path(u8Path.begin(), u8Path.end());
        if (FileExists(path) && RemoveFile(path))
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
        if (RenameReplacing(temporary, ATarget))
            return true;
        Sleep(KReplacePause);
    }
    RemoveFile(temporary);
    return false;
}

} // namespace platform
