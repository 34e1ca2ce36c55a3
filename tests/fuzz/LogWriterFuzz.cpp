// The log writer on any sender, method and text in each of its forms: every line of the
// entry's text becomes one whole line of the file with the entry's prefix, the caller's own
// text turns a backslash and "n" into a line break, values are written as given, and nothing
// but that entry reaches the file.
#include "FuzzSupport.h"
#include "Logger.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// The lines of an entry's text: split at CR LF, a lone CR and a lone LF; a NUL ends the
// text, a final break starts no further line, an empty text has none.
std::vector<std::string> LinesOf(const std::string& AText) {
    const std::string text = AText.substr(0, AText.find('\0'));
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The caller's own text: a backslash and "n" or "N" is a line break.
std::string Expanded(const std::string& AText) {
    std::string result;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\\' && i + 1 < AText.size() && (AText[i + 1] == 'n' || AText[i + 1] == 'N')) {
            result += "\r\n";
            ++i;
        } else {
            result += AText[i];
        }
    }
    return result;
}

// Senders and methods are the program's names: no control characters.
std::string Name(FuzzedDataProvider& AData) {
    std::string name = AData.ConsumeRandomLengthString(64);
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return name;
}

std::string LogFolder() {
    return fuzz::Scratch() / "logs/FuzzLog";
}

// The lines written to the program's logs (without the header of a universal-time file),
// then the logs are removed.
std::vector<std::string> TakeLogLines() {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::FromUtf8(LogFolder()), ignored))
        files.push_back(testsupport::Utf8(entry.path()));
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    const std::string header = platform::Utf8ToAnsi("Arquivo de log de ");
    for (const std::string& file : files) {
        std::string content = testsupport::ReadFile(file);
        std::filesystem::remove(testsupport::FromUtf8(file));
        if (content.starts_with(header)) {
            const std::size_t end = content.find("\r\n\r\n");
            FUZZ_CHECK(end != std::string::npos);
            content.erase(0, end + 4);
        }
        for (std::size_t start = 0; start < content.size();) {
            const std::size_t end = content.find("\r\n", start);
            FUZZ_CHECK(end != std::string::npos); // every line ends with CR LF
            lines.push_back(content.substr(start, end - start));
            start = end + 2;
        }
    }
    return lines;
}

void CheckEntry(Logger::TLevel ALevel, const std::string& ASenderText, int AFlags, const std::string& AText) {
    std::vector<std::string> expected = LinesOf(AText);
    if (AFlags & Logger::BlankLineBefore)
        expected.insert(expected.begin(), std::string());
    if (AFlags & Logger::BlankLineAfter)
        expected.emplace_back();
    const std::vector<std::string> lines = TakeLogLines();
    FUZZ_CHECK(lines.size() == expected.size());
    const std::string icon = Logger::LevelIcon(ALevel) + " ";
    const std::string version = " | " + Logger::TLog::Instance().Version() + " | (";
    const std::string indent(static_cast<std::size_t>(AFlags & 0xFFFF), ' ');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string tail = platform::Utf8ToAnsi(ASenderText + indent + expected[i]);
        FUZZ_CHECK(lines[i].starts_with(icon));
        FUZZ_CHECK(lines[i].find(version) == 16);
        FUZZ_CHECK(lines[i].ends_with(tail));
        FUZZ_CHECK(lines[i].find_first_of("\r\n") == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetExecutablePathOverride(fuzz::Scratch() / "bin/FuzzLog");
    Logger::SetLogLevels(Logger::TLevels::FromBits(0xFF));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    const std::uint8_t form = data.ConsumeIntegral<std::uint8_t>();
    const auto level = static_cast<Logger::TLevel>(data.ConsumeIntegral<std::uint8_t>());
    // The flags are the program's own: indentations as the system uses them, either blank line.
    const std::uint8_t flagBits = data.ConsumeIntegral<std::uint8_t>();
    const int flags = (flagBits & 0x0F) | ((flagBits & 0x30) << 12);
    Logger::TLog::Instance().SetUseUTC(flagBits & 0x40);
    const std::string sender = Name(data);
    const std::string method = Name(data);
    const std::string text = data.ConsumeRemainingBytesAsString();
    const std::string senderText = Logger::SenderText(sender, method);

    switch (form % 3) {
    case 0: // the caller's own text
        Logger::LogWrite(sender, method, level, text, flags);
        if (static_cast<std::uint8_t>(level) > 7) {
            FUZZ_CHECK(TakeLogLines().empty());
            return 0;
        }
        CheckEntry(level, senderText, flags, Expanded(text));
        break;
    case 1: // a value put into the caller's format
        Logger::LogError(sender, method, "Valor recebido: %s (\\n fim)", {text}, flags);
        CheckEntry(Logger::TLevel::Error, senderText, flags, "Valor recebido: " + text + " (\r\n fim)");
        break;
    default: // an exception's text
        Logger::LogWarning(sender, method, "%s", {Logger::ExceptionText(platform::EInOutError(text))}, flags);
        CheckEntry(Logger::TLevel::Warning, senderText, flags, "EInOutError: " + text);
        break;
    }
    return 0;
}
