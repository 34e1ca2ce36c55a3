// The process-wide log writer and the logging front-end every module calls.
#pragma once

#include "Logger.Enumerators.Level.h"
#include "platform/Format.h"
#include "platform/System.h"

#include <atomic>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Logger {

// Flags word of an entry: low 16 bits indentation, and two blank-line flags.
inline constexpr int BlankLineAfter = 0x10000;
inline constexpr int BlankLineBefore = 0x20000;

// Who writes an entry: an object (named by its concrete class, through its ClassName()),
// a class or a text (given as its name), or nobody.
class TSender {
public:
    TSender() = default;
    TSender(const char* AText) : FName(AText ? AText : "") {}
    TSender(std::string AText) : FName(std::move(AText)) {}
    template <typename T>
    requires requires(const T& t) { t.ClassName(); }
    TSender(const T* AObject) : FName(AObject ? std::string(AObject->ClassName()) : std::string()) {}
    template <typename T>
    requires requires(const T& t) { t.ClassName(); }
    TSender(const T& AObject) : FName(AObject.ClassName()) {}

    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

// "TClass.Method: ", "TClass: ", "Method: " or empty.
std::string SenderText(const TSender& ASender, const std::string& AMethod);

class TLog {
public:
    // The single instance of the process, created on first use.
    static TLog& Instance();
    // Frees the single instance (program end); the next use creates a fresh one. Tests call
    // it to start from the creation defaults.
    static void ReleaseInstance();

    void Write(TLevel ALevel, const TSender& ASender, const std::string& AMethod, const std::string& AText,
               int AFlags);
    std::string FileName(const platform::TDateTime& ADate);

    TLevels LogLevels() const;
    void SetLogLevels(TLevels ALevels);
    bool UseUTC() const;
    void SetUseUTC(bool AValue);
    bool AcceptAccents() const { return FAcceptAccents; }
    void SetAcceptAccents(bool AValue) { FAcceptAccents = AValue; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool AValue) { FWordWrap = AValue; }
    const std::string& Version() const { return FVersion; }
    // Support runs by hand ("/RUNONCE", "/CONSOLE"): every entry written to the file is also
    // shown on the console as the same lines, even when the file cannot be written.
    bool ConsoleEcho() const { return FConsoleEcho; }
    void SetConsoleEcho(bool AValue) { FConsoleEcho = AValue; }
    // Retention: the program's own daily files more than KeepDays days older than the day
    // being written, except the newest KeepDays of them, are removed once a day after the
    // day's first entry of the process, with the writer's temporaries that processes which
    // have ended left. 0 (also the value until the configuration sets it) keeps every file;
    // negative is 0.
    int KeepDays() const { return FKeepDays; }
    void SetKeepDays(int AValue) { FKeepDays = AValue < 0 ? 0 : AValue; }

    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

private:
    TLog();
    // The lines of one entry with their prefix, ready to be written.
    std::vector<std::string> EntryLines(const platform::TDateTime& ATime, TLevel ALevel,
                                        const std::string& ASenderText, const std::string& AText,
                                        int AFlags) const;
    // Appends the lines to the file of that date (creating it, with its header when AUseUtc).
    void AppendToFile(const platform::TDateTime& ATime, bool AUseUtc, const std::vector<std::string>& ALines);
    // Tells the system's log that an entry was lost (once per distinct failure).
    void ReportFailure(const std::exception& E);
    // Removes the daily files that retention lets go and the temporaries ended processes
    // left, at most once per day of ADate. A file that cannot be removed is left for the
    // next day; nothing here ever fails an entry.
    void RemoveOldFiles(const platform::TDateTime& ADate) noexcept;

    std::recursive_mutex FCriticalSection;
    std::atomic<std::uint8_t> FLogLevels;
    std::atomic<bool> FUseUTC{false};
    std::atomic<bool> FConsoleEcho{false};
    std::atomic<int> FKeepDays{0};
    // The day (days since 1970-01-01) of this process's last removal of old files.
    std::optional<std::int64_t> FLastSweepDay;
    bool FAcceptAccents = false;
    bool FWordWrap = false;
    std::string FVersion;
    // The last append found the file held by others for the whole of its wait.
    bool FAppendBusy = false;
    // Failures already reported since the last entry that was written.
    std::set<std::string> FReportedFailures;
    // The last file name worked out, by the program's path and the day: the entries of a day
    // all go to one file, whose name need not be worked out again for each.
    struct TFileNameCache {
        std::string Executable;
        int Year = 0;
        int Month = 0;
        int Day = 0;
        std::string Path;
    };
    TFileNameCache FLastFileName;
};

// While one lives, entries of its thread that cannot be written are lost instead of raising
// (the system's log is still told, once per failure): for work that must be finished once it
// has begun, such as starting again a service the thread has stopped. Scopes nest.
class TLostEntriesAllowed {
public:
    TLostEntriesAllowed();
    ~TLostEntriesAllowed();
    TLostEntriesAllowed(const TLostEntriesAllowed&) = delete;
    TLostEntriesAllowed& operator=(const TLostEntriesAllowed&) = delete;
    // Whether the calling thread is inside such a scope.
    static bool Active();
};

// Text from outside (a version resource's strings, a certificate's names, a name found in a
// folder) as it may go into an entry: line breaks and other control characters, and the
// backslash of a backslash-n (which the log writer reads as a line break in a caller's own
// text), are shown as "\x" and two hexadecimal digits, so that such a text never starts an
// entry of its own, whether it is a value put into a text or the text itself.
std::string OutsideText(std::string_view AText);

// "ClassName: message" of an exception; empty for none.
std::string ExceptionText(const std::exception* E);
std::string ExceptionText(const std::exception& E);

using platform::FormatArg;
using FormatArgs = std::initializer_list<FormatArg>;

void LogWrite(const TSender& ASender, const std::string& AMethod, TLevel ALevel, const std::string& AText,
              int AFlags = 0);

void LogCritical(const TSender& ASender, const std::string& AMethod, const std::string& AText,
                 int AFlags = 0);
void LogCritical(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags = 0);

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags = 0);
void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              FormatArgs AArgs, int AFlags = 0);
void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              const std::exception& E, int AFlags = 0);
void LogError(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags = 0);

void LogWarning(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags = 0);
void LogWarning(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
                FormatArgs AArgs, int AFlags = 0);

void LogHint(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags = 0);
void LogHint(const TSender& ASender, const std::string& AMethod, const std::string& AFormat, FormatArgs AArgs,
             int AFlags = 0);

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags = 0);
void LogDebug(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              FormatArgs AArgs, int AFlags = 0);
void LogDebug(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags = 0);

// Writer configuration.
void SetLogLevels(TLevels ALevels);
TLevels LevelsFromSwitches();
TLevels LevelsFromSwitches(const std::vector<std::string>& AArguments);
void ConfigureLog(TLevelling ALevelling, TLevels ACustomLevels, bool AUseUTC);

} // namespace Logger
