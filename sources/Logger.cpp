#include "Logger.h"

#include "Logger.Utils.UniversalTimeCoordinated.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/VersionResource.h"

#include <filesystem>
#include <fstream>
#include <new>

namespace Logger {

namespace {

constexpr const char* KPathTemplate = "<PATH>\\..\\logs\\<PRODUCT>\\<PRODUCT>-<DATE>.log";
constexpr const char* KLineTemplate = "<ICON> <TIME> | <VERSION> | (<THREAD>) <SENDER><INDENT><TEXT>";
constexpr const char* KUtcHeader =
    "Arquivo de log de %s. Essa data e os horários descritos na primeira coluna de "
    "cada linha, estão expressos de acordo com o tempo universal coordenado (UTC).\r\n";
// The longest file name the platform accepts (MAX_PATH less the terminating NUL).
constexpr std::size_t KMaxPathLength = 259;

std::atomic<TLog*> GInstance{nullptr};
std::mutex GInstanceLock;

std::filesystem::path NativePath(const std::string& AUtf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(AUtf8.data()), AUtf8.size()));
}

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

// The entry's text as lines: "\n" written as backslash-n is a line break too, a NUL ends
// the text, and a final break starts no further line.
std::vector<std::string> SplitLines(const std::string& AText) {
    std::string text = AText.substr(0, AText.find('\0'));
    text = platform::ReplaceTextAll(text, "\\n", "\r\n");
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

std::string TimeText(const platform::TDateTime& ATime) {
    std::string separator = platform::TimeSeparator();
    return platform::Format("%.2d%s%.2d%s%.2d.%.3d", {ATime.Hour, separator, ATime.Minute, separator,
                                                      ATime.Second, ATime.Millisecond});
}

std::string ProductName() {
    std::string path = platform::ExecutablePath();
    std::size_t cut = path.find_last_of(platform::PathDelim);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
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
    const std::string delimiter(1, platform::PathDelim);
    std::string executable = platform::ExecutablePath();
    std::string folder = FolderOf(executable) + delimiter;
    std::string date = platform::Format("%.4d-%.2d-%.2d", {ADate.Year, ADate.Month, ADate.Day});
    std::string path = platform::ReplaceTextAll(KPathTemplate, "\\", delimiter);
    path = platform::ReplaceTextAll(path, "<PATH>", folder);
    path = platform::ReplaceTextAll(path, "<PRODUCT>", ProductName());
    path = platform::ReplaceTextAll(path, "<DATE>", date);
    const std::string doubled = delimiter + delimiter;
    while (path.find(doubled) != std::string::npos)
        path = platform::ReplaceTextAll(path, doubled, delimiter);
    return platform::ExpandFileName(path);
}

void TLog::Write(TLevel ALevel, const TSender& ASender, const std::string& AMethod, const std::string& AText,
                 int AFlags) {
    if (!LogLevels().Contains(ALevel))
        return;
    std::lock_guard lock(FCriticalSection);

    const bool useUtc = UseUTC();
    const platform::TDateTime time = useUtc ? NowUTC() : platform::Now();
    const std::string fileName = FileName(time);
    if (CharacterCount(fileName) > KMaxPathLength)
        throw platform::EInOutError("Cannot open file \"" + fileName + "\". The file name is too long");

    std::string content;
    std::ios::openmode mode = std::ios::binary | std::ios::app;
    if (!platform::FileExists(fileName)) {
        std::string folder = FolderOf(fileName);
        if (!platform::ForceDirectories(folder))
            throw platform::EInOutError("Unable to create directory \"" + folder + "\"");
        if (useUtc) {
            std::string separator = platform::DateSeparator();
            std::string date =
                platform::Format("%.2d%s%.2d%s%.4d", {time.Day, separator, time.Month, separator, time.Year});
            content += platform::Utf8ToAnsi(platform::Format(KUtcHeader, {date})) + "\r\n";
        }
    }

    const std::string icon = LevelIcon(ALevel);
    const std::string timeText = TimeText(time);
    const std::string levelText = platform::Format("%-7s", {LevelCaption(ALevel)});
    const std::string thread = platform::Format("%6.6d", {platform::CurrentThreadId()});
    const std::string sender = SenderText(ASender, AMethod);
    const std::string indent(static_cast<std::size_t>(AFlags & 0xFFFF), ' ');

    std::vector<std::string> lines = SplitLines(AText);
    if (AFlags & BlankLineBefore)
        lines.insert(lines.begin(), std::string());
    if (AFlags & BlankLineAfter)
        lines.emplace_back();

    for (const std::string& text : lines) {
        std::string line = KLineTemplate;
        line = platform::ReplaceTextAll(line, "<ICON>", icon);
        line = platform::ReplaceTextAll(line, "<TIME>", timeText);
        line = platform::ReplaceTextAll(line, "<LEVEL>", levelText);
        line = platform::ReplaceTextAll(line, "<THREAD>", thread);
        line = platform::ReplaceTextAll(line, "<SENDER>", sender);
        line = platform::ReplaceTextAll(line, "<INDENT>", indent);
        line = platform::ReplaceTextAll(line, "<TEXT>", text);
        line = platform::ReplaceTextAll(line, "<VERSION>", FVersion);
        content += platform::Utf8ToAnsi(line) + "\r\n";
    }

    std::ofstream file(NativePath(fileName), mode);
    if (!file)
        throw platform::EInOutError("Cannot open file \"" + fileName + "\"");
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (file.fail())
        throw platform::EInOutError("Cannot write file \"" + fileName + "\"");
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

void LogWrite(const TSender& ASender, const std::string& AMethod, TLevel ALevel, const std::string& AText,
              int AFlags) {
    TLog::Instance().Write(ALevel, ASender, AMethod, AText, AFlags);
}

void LogCritical(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Critical, AText, AFlags);
}

void LogCritical(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Critical, ExceptionText(E), AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Error, AText, AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              FormatArgs AArgs, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Error, platform::Format(AFormat, AArgs), AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              const std::exception& E, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Error, platform::Format(AFormat, {ExceptionText(E)}), AFlags);
}

void LogError(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Error, ExceptionText(E), AFlags);
}

void LogWarning(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Warning, AText, AFlags);
}

void LogWarning(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
                FormatArgs AArgs, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Warning, platform::Format(AFormat, AArgs), AFlags);
}

void LogHint(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Hint, AText, AFlags);
}

void LogHint(const TSender& ASender, const std::string& AMethod, const std::string& AFormat, FormatArgs AArgs,
             int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Hint, platform::Format(AFormat, AArgs), AFlags);
}

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::string& AText, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Debug, AText, AFlags);
}

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::string& AFormat,
              FormatArgs AArgs, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Debug, platform::Format(AFormat, AArgs), AFlags);
}

void LogDebug(const TSender& ASender, const std::string& AMethod, const std::exception& E, int AFlags) {
    LogWrite(ASender, AMethod, TLevel::Debug, ExceptionText(E), AFlags);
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
