// System services: the running executable, clocks, threads, sleeping and the file
// system operations the system needs. Anything that sleeps or reads the clock goes
// through here, so that tests can drive time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The platform's path separator: "\" on Windows, "/" on POSIX.
extern const char PathDelim;

// A calendar date-time with milliseconds, local or universal by context. The zero value
// is 30 December 1899, midnight.
struct TDateTime {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    bool operator==(const TDateTime&) const = default;
};

// The current local time.
TDateTime Now();
// The current universal time.
TDateTime UtcNow();
// A local time converted to universal time with the time-zone rules in force on that date.
TDateTime LocalToUniversal(const TDateTime& ALocal);
// The current instant in milliseconds since 1970-01-01T00:00:00Z (the clock source below when
// one is set), for comparing with the times the file system records.
std::int64_t UnixMilliseconds();
// Test seam: make Now, UtcNow and UnixMilliseconds tell the instant ASource answers (milliseconds since
// 1970-01-01T00:00:00Z) instead of the system's clock; Now is that instant in the system's
// time zone. An empty function restores the system's clock.
void SetClockSource(std::function<std::int64_t()> ASource);
// Test seam: give the process the time zone of a POSIX rule ("EST5EDT,M3.2.0,M11.1.0"); an
// empty rule restores the system's. False where one process cannot have a zone of its own
// (Windows): nothing changes there.
bool SetTimeZoneRule(const std::string& ARule);
// "yyyy-mm-ddThh:nn:ss.zzzZ", for diagnostics.
std::string IsoText(const TDateTime& ADateTime);

// The system's date and time separators (the "/" of "dd/mm/yyyy", the ":" of "hh:nn").
std::string DateSeparator();
std::string TimeSeparator();

// The full path of the running executable.
std::string ExecutablePath();
// Test seam: make ExecutablePath answer this path instead (an empty text restores the
// real one), so that tests can place "the executable" in a folder of their choosing.
void SetExecutablePathOverride(std::string APath);
// The calling thread's identifier as the system numbers it.
std::uint32_t CurrentThreadId();

// The 32-bit millisecond tick counter; it wraps after about 49.7 days.
std::uint32_t TickCount();
// Sleeps the calling thread.
void Sleep(std::uint32_t AMilliseconds);
// The most memory the process has held at once (its peak resident set), in bytes: for
// tests that check a bound.
std::uint64_t PeakMemoryUse();

// A sleep that other threads can cut short, for a thread that sleeps until it has work
// unless something changes first. The sleeper reads Generation, decides how long it may
// sleep, and sleeps with that generation: a Wake since the generation was read ends the
// sleep at once, so no wake-up is lost between the decision and the sleep. Under a test's
// sleep handler (SetSleepHandler) the handler takes the whole sleep, as for Sleep.
class TWakeUpSignal {
public:
    std::uint64_t Generation() const;
    void Sleep(std::uint64_t AGeneration, std::uint32_t AMilliseconds) const;
    void Wake();

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FWoken;
    std::uint64_t FGeneration = 0;
};

// Test seams: replace the tick counter or the sleep of the whole process; an empty
// function restores the system's.
void SetTickCountSource(std::function<std::uint32_t()> ASource);
void SetSleepHandler(std::function<void(std::uint32_t)> AHandler);

// Files and folders. Paths are UTF-8.
bool FileExists(const std::string& APath);
bool DirectoryExists(const std::string& APath);
// Creates the folder with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& APath);
bool RemoveFile(const std::string& APath);
// The absolute form of a path with "." and ".." resolved and separators normalised.
std::string ExpandFileName(const std::string& APath);

// The command line's arguments after the program name.
const std::vector<std::string>& CommandLineArguments();
// Set by the program entry from main's arguments (the POSIX build has no other source).
void SetCommandLineArguments(int argc, char** argv);

} // namespace platform
