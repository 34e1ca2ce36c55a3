#include "platform/Shell.h"

#include <mutex>

namespace platform {

bool SystemShellOpen(const std::string& AFileName, const std::string& AParameters);

namespace {
std::mutex GLock;
std::function<bool(const std::string&, const std::string&)> GHandler;
} // namespace

bool ShellOpen(const std::string& AFileName, const std::string& AParameters) {
    std::function<bool(const std::string&, const std::string&)> handler;
    {
        std::lock_guard lock(GLock);
        handler = GHandler;
    }
    return handler ? handler(AFileName, AParameters) : SystemShellOpen(AFileName, AParameters);
}

void SetShellOpenHandler(std::function<bool(const std::string&, const std::string&)> AHandler) {
    std::lock_guard lock(GLock);
    GHandler = std::move(AHandler);
}

} // namespace platform
