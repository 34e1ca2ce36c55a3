#include "platform/System.h"
#include "platform/Exception.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

const char PathDelim = '/';

std::vector<std::string>& ArgumentStore();

namespace {

TDateTime FromTm(const std::tm& ATm, long ANanoseconds) {
    return TDateTime{ATm.tm_year + 1900,
                     ATm.tm_mon + 1,
                     ATm.tm_mday,
                     ATm.tm_hour,
                     ATm.tm_min,
                     ATm.tm_sec,
                     static_cast<int>(ANanoseconds / 1000000)};
}

} // namespace

TDateTime SystemNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return FromTm(tm, ts.tv_nsec);
}

TDateTime SystemUtcNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    return FromTm(tm, ts.tv_nsec);
}

std::int64_t SystemUnixMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TDateTime LocalTimeAt(std::int64_t AUnixMilliseconds) {
    std::time_t seconds = static_cast<std::time_t>(AUnixMilliseconds / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return FromTm(tm, static_cast<long>(AUnixMilliseconds % 1000) * 1000000L);
}

TDateTime UniversalTimeAt(std::int64_t AUnixMilliseconds) {
    std::time_t seconds = static_cast<std::time_t>(AUnixMilliseconds / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return FromTm(tm, static_cast<long>(AUnixMilliseconds % 1000) * 1000000L);
}

TDateTime LocalToUniversal(const TDateTime& ALocal) {
    std::tm tm{};
    tm.tm_year = ALocal.Year - 1900;
    tm.tm_mon = ALocal.Month - 1;
    tm.tm_mday = ALocal.Day;
    tm.tm_hour = ALocal.Hour;
    tm.tm_min = ALocal.Minute;
    tm.tm_sec = ALocal.Second;
    tm.tm_isdst = -1; // the rule in force on that date decides
    std::time_t seconds = mktime(&tm);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return FromTm(utc, static_cast<long>(ALocal.Millisecond) * 1000000);
}

bool SetTimeZoneRule(const std::string& ARule) {
    static const char* const original = std::getenv("TZ");
    static const std::string saved = original ? original : "";
    if (!ARule.empty())
        ::setenv("TZ", ARule.c_str(), 1);
    else if (original)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    tzset();
    return true;
}

std::string DateSeparator() {
    return "/";
}
std::string TimeSeparator() {
    return ":";
}

std::string SystemExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::uint32_t CurrentThreadId() {
    // Asked once per thread: every log entry names its thread.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

std::uint32_t SystemTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void SystemSleep(std::uint32_t AMilliseconds) {
    timespec ts{static_cast<time_t>(AMilliseconds / 1000),
                static_cast<long>(AMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

std::uint64_t PeakMemoryUse() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u; // kilobytes on Linux
}

bool FileExists(const std::string& APath) {
    struct stat st {};
    return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& APath) {
    struct stat st {};
    return !APath.empty() && ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& APath) {
    if (APath.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(APath, error);
    return DirectoryExists(APath);
}

bool RemoveFile(const std::string& APath) {
    return ::unlink(APath.c_str()) == 0;
}

std::string ExpandFileName(const std::string& APath) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(APath, error);
    if (error)
        return APath;
    return absolute.lexically_normal().string();
}

void SetCommandLineArguments(int argc, char** argv) {
    auto& store = ArgumentStore();
    store.clear();
    for (int i = 1; i < argc; ++i)
        store.emplace_back(argv[i]);
}

} // namespace platform
