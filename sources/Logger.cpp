#include "Logger.h"

#include "Logger.Utils.UniversalTimeCoordinated.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "platform/Console.h"
#include "platform/EventLog.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string_view>

namespace Logger {

namespace {

constexpr const char* KPathTemplate = "<PATH>\\..\\logs\\<PRODUCT>\\<PRODUCT>-<DATE>.log";
constexpr const char* KLineTemplate = "<ICON> <TIME> | <VERSION> | (<THREAD>) <SENDER><INDENT><TEXT>";
constexpr const char* KUtcHeader =
    "Arquivo de log de %s. Essa data e os horários descritos na primeira coluna de "
    "cada linha, estão expressos de acordo com o tempo universal coordenado (UTC).\r\n";
// The longest file name the platform accepts (MAX_PATH less the terminating NUL).
constexpr std::size_t KMaxPathLength = 259;
// The most an entry waits for a day's file that others keep from being written, in
// milliseconds: time for whoever holds it a moment, never a stall of every thread that logs.
constexpr std::uint32_t KAppendWait = 250;

std::atomic<TLog*> GInstance{nullptr};
std::mutex GInstanceLock;

// Characters, not bytes: the platform's limit counts characters.
std::size_t CharacterCount(const std::string& AUtf8) {
    std::size_t count = 0;
    for (char c : AUtf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string FolderOf(const std::string& APath) {
    std::size_t cut = APath.find_last_of(platform::PathDelim);
    return cut == std::string::npos ? std::string() : APath.substr(0, cut);
}

// The caller's own text: "\n" written as a backslash and the letter n (either case) is a
// line break. Never applied to values put into a text (format arguments, exception texts),
// so that a path such as C:\Tankora\NovaLoja is written as it is.
std::string ExpandLineBreaks(const std::string& AText) {
    return platform::ReplaceTextAll(AText, "\\n", "\r\n");
}

// The entry's text as lines: split at CR LF, a lone CR and a lone LF; a NUL ends the text,
// and a final break starts no further line.
std::vector<std::string> SplitLines(const std::string& AText) {
    const std::string text = AText.substr(0, AText.find('\0'));
    std::vector<std::string> lines;
    std::string current;
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending)
        lines.push_back(current);
    return lines;
}

struct TPlaceholder {
    std::string_view Name;
    std::string_view Value;
};

// The template with its placeholders (matched without regard to case) replaced in one pass:
// a value is never searched for placeholders, so a text holding "<VERSION>" stays as it is.
std::string FillTemplate(std::string_view ATemplate, std::initializer_list<TPlaceholder> AValues) {
    std::string result;
    for (std::size_t i = 0; i < ATemplate.size();) {
        const TPlaceholder* found = nullptr;
        if (ATemplate[i] == '<')
            for (const TPlaceholder& placeholder : AValues)
                if (platform::SameText(ATemplate.substr(i, placeholder.Name.size()), placeholder.Name)) {
                    found = &placeholder;
                    break;
                }
        if (found) {
            result += found->Value;
            i += found->Name.size();
        } else {
            result += ATemplate[i++];
        }
    }
    return result;
}

std::string TimeText(const platform::TDateTime& ATime) {
    std::string separator = platform::TimeSeparator();
    return platform::Format("%.2d%s%.2d%s%.2d.%.3d", {ATime.Hour, separator, ATime.Minute, separator,
                                                      ATime.Second, ATime.Millisecond});
}

// Days since 1970-01-01 of a calendar date; none for a date that does not exist.
std::optional<std::int64_t> DayNumber(int AYear, int AMonth, int ADay) {
    const std::chrono::year_month_day date{std::chrono::year(AYear),
                                           std::chrono::month(static_cast<unsigned>(AMonth)),
                                           std::chrono::day(static_cast<unsigned>(ADay))};
    if (AMonth < 1 || ADay < 1 || !date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// The day of one of the program's own daily files, named exactly "<AProduct>-yyyy-mm-dd.log"
// (the product's name in any case, as Windows names it); none for any other name.
std::optional<std::int64_t> DailyFileDay(std::string_view AName, std::string_view AProduct) {
    static constexpr std::string_view KDatePattern = "dddd-dd-dd.log";
    if (AName.size() != AProduct.size() + 1 + KDatePattern.size() ||
        !platform::SameText(AName.substr(0, AProduct.size()), AProduct) || AName[AProduct.size()] != '-')
        return std::nullopt;
    const std::string_view rest = AName.substr(AProduct.size() + 1);
    for (std::size_t i = 0; i < KDatePattern.size(); ++i) {
        const bool digit = rest[i] >= '0' && rest[i] <= '9';
        if (KDatePattern[i] == 'd' ? !digit : rest[i] != KDatePattern[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t AFrom, std::size_t ALength) {
        int value = 0;
        for (std::size_t i = AFrom; i < AFrom + ALength; ++i)
            value = value * 10 + (rest[i] - '0');
        return value;
    };
    return DayNumber(number(0, 4), number(5, 2), number(8, 2));
}

// The daily files retention lets go: those dated more than AKeepDays days before today, but
// never one of the newest AKeepDays by the dates in their names. A clock set far ahead (a
// flat battery, a mistyped year) dates every real file as old, and the files it writes are
// the newest: whatever the clock says, the files the log has most recently been written to
// stay.
std::vector<std::string> ExpiredDailyFiles(std::int64_t AToday, int AKeepDays,
                                           std::vector<std::pair<std::string, std::int64_t>> AFiles) {
    std::sort(AFiles.begin(), AFiles.end(), [](const auto& A, const auto& B) { return A.second > B.second; });
    std::vector<std::string> expired;
    for (std::size_t i = static_cast<std::size_t>(AKeepDays); i < AFiles.size(); ++i)
        if (AToday - AFiles[i].second > AKeepDays)
            expired.push_back(AFiles[i].first);
    return expired;
}

// Whether AName is a temporary of the writer's, beside one of the program's daily files, left
// by a process that has ended (killed, or a power cut, while it made a day's file). A process
// that still runs may be about to give its temporary the day's name, so its are never taken;
// nor is a name whose process cannot be told to have ended.
bool AbandonedTemporary(const std::string& AName, std::string_view AProduct) {
    const std::optional<platform::TTemporaryName> temporary = platform::ParseTemporaryName(AName);
    return temporary && DailyFileDay(temporary->Target, AProduct) &&
           temporary->ProcessId != platform::CurrentProcessId() &&
           platform::WaitForProcessEnd(temporary->ProcessId, 0);
}

// Why an entry could not be appended to AFileName.
[[noreturn]] void RaiseAppendFailure(platform::TAppendResult AResult, const std::string& AFileName) {
    const std::string file = "\"" + AFileName + "\"";
    if (AResult == platform::TAppendResult::Busy)
        throw platform::EInOutError("Cannot write file " + file + ": another process holds it");
    if (AResult == platform::TAppendResult::CannotWrite)
        throw platform::EInOutError("Cannot write file " + file);
    throw platform::EInOutError("Cannot open file " + file);
}

std::string ProductName(const std::string& APath) {
    std::size_t cut = APath.find_last_of(platform::PathDelim);
    std::string name = cut == std::string::npos ? APath : APath.substr(cut + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The first line of a new file when times are universal, with the empty line after it.
std::string Header(const platform::TDateTime& ATime, bool AUseUtc) {
    if (!AUseUtc)
        return {};
    std::string separator = platform::DateSeparator();
    std::string date =
        platform::Format("%.2d%s%.2d%s%.4d", {ATime.Day, separator, ATime.Month, separator, ATime.Year});
    return platform::Utf8ToAnsi(platform::Format(KUtcHeader, {date})) + "\r\n";
}

} // namespace

std::string SenderText(const TSender& ASender, const std::string& AMethod) {
    std::string result = ASender.Name();
    if (!AMethod.empty()) {
        if (!result.empty())
            result += ".";
        result += AMethod;
    }
    if (!result.empty())
        result += ": ";
    return result;
}

TLog::TLog()
    : FLogLevels(KDefaultLevels.Bits()),
      FVersion(Vanteo::FormatVersionShort(platform::RunningProgramVersion(), 2)) {}

TLog::~TLog() = default;

TLog& TLog::Instance() {
    if (TLog* existing = GInstance.load(std::memory_order_acquire))
        return *existing;
    std::lock_guard lock(GInstanceLock);
    if (!GInstance.load(std::memory_order_relaxed))
        GInstance.store(new TLog, std::memory_order_release);
    return *GInstance.load(std::memory_order_relaxed);
}

void TLog::ReleaseInstance() {
    std::lock_guard lock(GInstanceLock);
    delete GInstance.exchange(nullptr, std::memory_order_acq_rel);
}

TLevels TLog::LogLevels() const {
    return TLevels::FromBits(FLogLevels.load());
}
void TLog::SetLogLevels(TLevels ALevels) {
    FLogLevels.store(ALevels.Bits());
}
bool TLog::UseUTC() const {
    return FUseUTC.load();
}
void TLog::SetUseUTC(bool AValue) {
    FUseUTC.store(AValue);
}

std::string TLog::FileName(const platform::TDateTime& ADate) {
    std::lock_guard lock(FCriticalSection);
    const std::string executable = platform::ExecutablePath();
    TFileNameCache& last = FLastFileName;
    if (last.Executable == executable && last.Year == ADate.Year && last.Month == ADate.Month &&
        last.Day == ADate.Day)
        return last.Path;
    const std::string delimiter(1, platform::PathDelim);
    const std::string pathTemplate = platform::ReplaceTextAll(KPathTemplate, "\\", delimiter);
    // <PATH> is the program's folder with a trailing delimiter, and the template puts another
    // after it. Only that doubled one is collapsed (the folder is taken without its own), so a
    // program on a network path (\\server\share\...) keeps its leading pair.
    const std::string folder = FolderOf(executable);
    const std::string date = platform::Format("%.4d-%.2d-%.2d", {ADate.Year, ADate.Month, ADate.Day});
    const std::string product = ProductName(executable);
    last = {executable, ADate.Year, ADate.Month, ADate.Day,
            platform::ExpandFileName(
                FillTemplate(pathTemplate, {{"<PATH>", folder}, {"<PRODUCT>", product}, {"<DATE>", date}}))};
    return last.Path;
}

void TLog::Write(TLevel ALevel, const TSender& ASender, const std::string& AMethod, const std::string& AText,
                 int AFlags) {
    if (!LogLevels().Contains(ALevel))
        return;
    std::lock_guard lock(FCriticalSection);
    const bool useUtc = UseUTC();
    const platform::TDateTime time = useUtc ? NowUTC() : platform::Now();
    const std::vector<std::string> lines =
        EntryLines(time, ALevel, SenderText(ASender, AMethod), AText, AFlags);
    // Shown first: whoever watches learns of the entry also when the file then fails.
    if (ConsoleEcho())
        for (const std::string& line : lines)
            platform::WriteConsoleLine(platform::TConsoleStream::Output, line);
    try {
        AppendToFile(time, useUtc, lines);
    } catch (const std::exception& E) {
        ReportFailure(E);
        if (TLostEntriesAllowed::Active())
            return;
        throw;
    }
    FReportedFailures.clear();
    RemoveOldFiles(time);
}

namespace {
thread_local int GLostEntriesAllowed = 0;
} // namespace

TLostEntriesAllowed::TLostEntriesAllowed() {
    ++GLostEntriesAllowed;
}
TLostEntriesAllowed::~TLostEntriesAllowed() {
    --GLostEntriesAllowed;
}
bool TLostEntriesAllowed::Active() {
    return GLostEntriesAllowed > 0;
}

std::vector<std::string> TLog::EntryLines(const platform::TDateTime& ATime, TLevel ALevel,
                                          const std::string& ASenderText, const std::string& AText,
                                          int AFlags) const {
    const std::string icon = LevelIcon(ALevel);
    const std::string timeText = TimeText(ATime);
    const std::string levelText = platform::Format("%-7s", {LevelCaption(ALevel)});
    const std::string thread = platform::Format("%6.6d", {platform::CurrentThreadId()});
    const std::string indent(static_cast<std::size_t>(AFlags & 0xFFFF), ' ');

    std::vector<std::string> texts = SplitLines(AText);
    if (AFlags & BlankLineBefore)
        texts.insert(texts.begin(), std::string());
    if (AFlags & BlankLineAfter)
        texts.emplace_back();
    std::vector<std::string> lines;
    for (const std::string& text : texts)
        lines.push_back(FillTemplate(KLineTemplate, {{"<ICON>", icon},
                                                     {"<TIME>", timeText},
                                                     {"<LEVEL>", levelText},
                                                     {"<THREAD>", thread},
                                                     {"<SENDER>", ASenderText},
                                                     {"<INDENT>", indent},
                                                     {"<TEXT>", text},
                                                     {"<VERSION>", FVersion}}));
    return lines;
}

void TLog::AppendToFile(const platform::TDateTime& ATime, bool AUseUtc,
                        const std::vector<std::string>& ALines) {
    const std::string fileName = FileName(ATime);
    if (CharacterCount(fileName) > KMaxPathLength)
        throw platform::EInOutError("Cannot open file \"" + fileName + "\". The file name is too long");

    std::string content;
    for (const std::string& line : ALines)
        content += platform::Utf8ToAnsi(line) + "\r\n";
    // Opened, appended to and closed for this entry alone. A file not there yet is created
    // in its folder, beginning with its header. A file that others keep from being written is
    // waited for briefly, under the process's lock; once an entry has waited in vain, the
    // next ones do not wait until one is written again.
    const std::uint32_t wait = FAppendBusy ? 0 : KAppendWait;
    platform::TAppendResult result = platform::AppendToExistingFile(fileName, content, wait);
    if (result == platform::TAppendResult::Missing) {
        const std::string folder = FolderOf(fileName);
        if (!platform::ForceDirectories(folder))
            throw platform::EInOutError("Unable to create directory \"" + folder + "\"");
        result = platform::AppendToNewFile(fileName, Header(ATime, AUseUtc) + content);
        // Another process of this program (a support run beside the service) created it
        // first, with its own header.
        if (result == platform::TAppendResult::Exists)
            result = platform::AppendToExistingFile(fileName, content, wait);
    }
    FAppendBusy = result == platform::TAppendResult::Busy;
    if (result != platform::TAppendResult::Ok)
        RaiseAppendFailure(result, fileName);
}

void TLog::ReportFailure(const std::exception& E) {
    // Once per distinct failure until an entry is written again: a full disk must not flood
    // the system's log with one report per entry.
    const std::string text = ExceptionText(E);
    if (!FReportedFailures.insert(text).second)
        return;
    platform::ReportSystemEvent(platform::TEventType::Error,
                                platform::Format("O log não pôde ser gravado: %s", {text}));
}

void TLog::RemoveOldFiles(const platform::TDateTime& ADate) noexcept {
    const int keepDays = KeepDays();
    if (keepDays <= 0)
        return;
    try {
        const std::optional<std::int64_t> today = DayNumber(ADate.Year, ADate.Month, ADate.Day);
        if (!today || FLastSweepDay == today)
            return;
        FLastSweepDay = today;
        const std::string product = ProductName(platform::ExecutablePath());
        const std::string folder = FolderOf(FileName(ADate));
        std::vector<std::pair<std::string, std::int64_t>> dailyFiles;
        for (const std::string& name : platform::FileNamesIn(folder)) {
            if (const std::optional<std::int64_t> day = DailyFileDay(name, product))
                dailyFiles.emplace_back(name, *day);
            else if (AbandonedTemporary(name, product))
                platform::RemoveFile(folder + platform::PathDelim + name);
        }
        for (const std::string& name : ExpiredDailyFiles(*today, keepDays, std::move(dailyFiles)))
            platform::RemoveFile(folder + platform::PathDelim + name);
    } catch (...) {
        // A listing or a removal that fails is tried again the next day.
    }
}

std::string OutsideText(std::string_view AText) {
    std::string result;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        const bool lineBreakSpelt =
            c == '\\' && i + 1 < AText.size() && (AText[i + 1] == 'n' || AText[i + 1] == 'N');
        if (c < 0x20 || c == 0x7F || lineBreakSpelt)
            result += platform::Format("\\x%.2X", {c});
        else
            result += static_cast<char>(c);
    }
    return result;
}

std::string ExceptionText(const std::exception* E) {
    if (!E)
        return {};
    if (auto platformError = dynamic_cast<const platform::Exception*>(E))
        return platform::Format("%s: %s", {platformError->ClassName(), platformError->Message()});
    // Exceptions of the C++ run-time, named as the platform names their kind.
    const char* name = dynamic_cast<const std::bad_alloc*>(E) ? "EOutOfMemory" : "Exception";
    return platform::Format("%s: %s", {name, E->what()});
}

std::string ExceptionText(const std::exception& E) {
    return ExceptionText(&E);
}

namespace {

// The caller's own format filled with values as they are.
std::string Filled(const std::string& AFormat, FormatArgs AArgs) {
    return platform::Format(ExpandLineBreaks(AFormat), AArgs);
}

void WriteEntry(const TSender& ASender, const std::string& AMethod, TLevel ALevel, const std::string& AText,
                int AFlags) {
    TLog::Instance().Write(ALevel, ASender, AMethod, AText, AFlags);
}

} // namespace

void LogWrite(const TSender& ASender, const std::string& AMethod, TLevel ALevel, const std::string& AText,
              int AFlags) {
    WriteEntry(ASender, AMethod, ALevel, ExpandLineBreaks(AText), AFlags);
}

void LogCritical(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Critical, AText, AFlags);
}

void LogCritical(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Critical, ExceptionText(E), AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Error, AText, AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              FormatArgs AArgs, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Error, Filled(AFormat, AArgs), AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              const std::exception& E, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Error, Filled(AFormat, {ExceptionText(E)}), AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Error, ExceptionText(E), AFlags);
}

void LogWarning(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Warning, AText, AFlags);
}

void LogWarning(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
                FormatArgs AArgs, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Warning, Filled(AFormat, AArgs), AFlags);
}

void LogHint(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Hint, AText, AFlags);
}

void LogHint(const TSender& ASender, const std::string& AMethod, const std::string& AFormat, FormatArgs AArgs,
             int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Hint, Filled(AFormat, AArgs), AFlags);
}

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Debug, AText, AFlags);
}

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              FormatArgs AArgs, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Debug, Filled(AFormat, AArgs), AFlags);
}

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags) {
    WriteEntry(ASender, AMethod, TLevel::Debug, ExceptionText(E), AFlags);
}

void SetLogLevels(TLevels ALevels) {
    TLog::Instance().SetLogLevels(ALevels);
}

TLevels LevelsFromSwitches(const std::vector<std::string>& AArguments) {
    std::uint8_t bits = 0;
    for (int ordinal = 0; ordinal < 8; ++ordinal) {
        std::string name = LevelSwitchName(static_cast<TLevel>(ordinal));
        for (const std::string& argument : AArguments)
            if (!argument.empty() && (argument[0] == '-' || argument[0] == '/') &&
                platform::SameText(argument.substr(1), name))
                bits = static_cast<std::uint8_t>(bits | (1u << ordinal));
    }
    return TLevels::FromBits(bits);
}

TLevels LevelsFromSwitches() {
    return LevelsFromSwitches(platform::CommandLineArguments());
}

void ConfigureLog(TLevelling ALevelling, TLevels ACustomLevels, bool AUseUTC) {
    TLog& log = TLog::Instance();
    switch (ALevelling) {
    case TLevelling::Default:
        log.SetLogLevels(KDefaultLevels);
        break;
    case TLevelling::Switch:
        log.SetLogLevels(LevelsFromSwitches());
        break;
    case TLevelling::Custom:
        log.SetLogLevels(ACustomLevels);
        break;
    case TLevelling::None:
        log.SetLogLevels(TLevels());
        break;
    default: // any other ordinal leaves the set as it is
        break;
    }
    log.SetUseUTC(AUseUTC);
}

} // namespace Logger
