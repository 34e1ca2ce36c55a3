// The parts of the file facility that are the same in both builds.
#include "platform/Files.h"
#include "platform/System.h"

#include <atomic>
#include <string>

namespace platform {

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
    if (!RenameReplacing(temporary, ATarget)) {
        RemoveFile(temporary);
        return false;
    }
    return true;
}

} // namespace platform
