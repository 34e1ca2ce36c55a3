// The parts of the system facility that are the same in both builds.
#include "platform/System.h"
#include "platform/Format.h"

#include <chrono>
#include <mutex>

namespace platform {

namespace {
std::mutex GHooksLock;
std::function<std::uint32_t()> GTickSource;
std::function<void(std::uint32_t)> GSleepHandler;
std::function<std::int64_t()> GClockSource;
std::string GExecutableOverride;
} // namespace

std::string SystemExecutablePath();

std::string ExecutablePath() {
    {
        std::lock_guard lock(GHooksLock);
        if (!GExecutableOverride.empty())
            return GExecutableOverride;
    }
    // Looked up once: the running program does not move, and the log writer asks per entry.
    static const std::string path = SystemExecutablePath();
    return path;
}

void SetExecutablePathOverride(std::string APath) {
    std::lock_guard lock(GHooksLock);
    GExecutableOverride = std::move(APath);
}

std::vector<std::string>& ArgumentStore() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::uint32_t SystemTickCount();
void SystemSleep(std::uint32_t AMilliseconds);

std::uint32_t TickCount() {
    std::function<std::uint32_t()> source;
    {
        std::lock_guard lock(GHooksLock);
        source = GTickSource;
    }
    return source ? source() : SystemTickCount();
}

void Sleep(std::uint32_t AMilliseconds) {
    std::function<void(std::uint32_t)> handler;
    {
        std::lock_guard lock(GHooksLock);
        handler = GSleepHandler;
    }
    if (handler)
        handler(AMilliseconds);
    else
        SystemSleep(AMilliseconds);
}

std::uint64_t TWakeUpSignal::Generation() const {
    std::lock_guard lock(FLock);
    return FGeneration;
}

void TWakeUpSignal::Sleep(std::uint64_t AGeneration, std::uint32_t AMilliseconds) const {
    std::function<void(std::uint32_t)> handler;
    {
        std::lock_guard lock(GHooksLock);
        handler = GSleepHandler;
    }
    if (handler) {
        handler(AMilliseconds);
        return;
    }
    std::unique_lock lock(FLock);
    FWoken.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                    [&] { return FGeneration != AGeneration; });
}

void TWakeUpSignal::Wake() {
    {
        std::lock_guard lock(FLock);
        ++FGeneration;
    }
    FWoken.notify_all();
}

void SetTickCountSource(std::function<std::uint32_t()> ASource) {
    std::lock_guard lock(GHooksLock);
    GTickSource = std::move(ASource);
}

void SetSleepHandler(std::function<void(std::uint32_t)> AHandler) {
    std::lock_guard lock(GHooksLock);
    GSleepHandler = std::move(AHandler);
}

TDateTime SystemNow();
TDateTime SystemUtcNow();
std::int64_t SystemUnixMilliseconds();
TDateTime LocalTimeAt(std::int64_t AUnixMilliseconds);
TDateTime UniversalTimeAt(std::int64_t AUnixMilliseconds);

namespace {
std::function<std::int64_t()> ClockSource() {
    std::lock_guard lock(GHooksLock);
    return GClockSource;
}
} // namespace

TDateTime Now() {
    auto source = ClockSource();
    return source ? LocalTimeAt(source()) : SystemNow();
}

TDateTime UtcNow() {
    auto source = ClockSource();
    return source ? UniversalTimeAt(source()) : SystemUtcNow();
}

std::int64_t UnixMilliseconds() {
    auto source = ClockSource();
    return source ? source() : SystemUnixMilliseconds();
}

void SetClockSource(std::function<std::int64_t()> ASource) {
    std::lock_guard lock(GHooksLock);
    GClockSource = std::move(ASource);
}

std::string IsoText(const TDateTime& ADateTime) {
    return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ",
                  {ADateTime.Year, ADateTime.Month, ADateTime.Day, ADateTime.Hour, ADateTime.Minute,
                   ADateTime.Second, ADateTime.Millisecond});
}

const std::vector<std::string>& CommandLineArguments() {
    return ArgumentStore();
}

} // namespace platform
