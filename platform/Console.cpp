// The seam of the console, the same in both builds.
#include "platform/Console.h"

#include <mutex>

namespace platform {

namespace {
std::mutex GHandlerLock;
std::function<void(TConsoleStream, const std::string&)> GHandler;
} // namespace

void SystemWriteConsoleLine(TConsoleStream AStream, const std::string& ALine) noexcept;

void WriteConsoleLine(TConsoleStream AStream, const std::string& ALine) noexcept {
    std::function<void(TConsoleStream, const std::string&)> handler;
    {
        std::lock_guard lock(GHandlerLock);
        handler = GHandler;
    }
    if (!handler) {
        SystemWriteConsoleLine(AStream, ALine);
        return;
    }
    try {
        handler(AStream, ALine);
    } catch (...) {
        // A console line is never worth a failure of its own.
    }
}

void SetConsoleHandler(std::function<void(TConsoleStream, const std::string&)> AHandler) {
    std::lock_guard lock(GHandlerLock);
    GHandler = std::move(AHandler);
}

} // namespace platform
