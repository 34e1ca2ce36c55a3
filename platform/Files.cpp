// The parts of the file facility that are the same in both builds.
#include "platform/Files.h"
#include "platform/System.h"

#include <atomic>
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
