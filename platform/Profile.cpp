#include "platform/Profile.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::string_view KUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view KUtf16LEMark = "\xFF\xFE";
constexpr std::string_view KUtf16BEMark = "\xFE\xFF";
// How long a file that cannot be read is tried again (another program rewriting it).
constexpr int KReadAttempts = 10;
constexpr std::uint32_t KReadRetryPause = 100;

// The profile API's blanks: white space and the old end-of-file mark.
bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\v' || C == '\f' || C == '\x1A';
}

std::string_view TrimBlanks(std::string_view AText) {
    while (!AText.empty() && IsBlank(AText.front()))
        AText.remove_prefix(1);
    while (!AText.empty() && IsBlank(AText.back()))
        AText.remove_suffix(1);
    return AText;
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

std::string Utf16BytesToUtf8(std::string_view ABytes, bool ABigEndian) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < ABytes.size(); i += 2) {
        auto first = static_cast<unsigned char>(ABytes[i]),
             second = static_cast<unsigned char>(ABytes[i + 1]);
        text.push_back(static_cast<char16_t>(ABigEndian ? (first << 8) | second : (second << 8) | first));
    }
    return Utf16ToUtf8(text);
}

std::string Utf8ToUtf16Bytes(std::string_view AText, bool ABigEndian) {
    std::string bytes;
    for (char16_t c : Utf8ToUtf16(AText)) {
        char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += ABigEndian ? high : low;
        bytes += ABigEndian ? low : high;
    }
    return bytes;
}

TReadResult ReadWithRetries(const std::string& AFileName, std::string& AContent) {
    TReadResult result = ReadWholeFile(AFileName, AContent, TIniFile::KMaxFileSize);
    for (int attempt = 1; result == TReadResult::Unreadable && attempt < KReadAttempts; ++attempt) {
        Sleep(KReadRetryPause);
        result = ReadWholeFile(AFileName, AContent, TIniFile::KMaxFileSize);
    }
    return result;
}

} // namespace

std::optional<std::int32_t> ParseProfileInteger(std::string_view AText) {
    bool negative = false;
    if (!AText.empty() && (AText.front() == '-' || AText.front() == '+')) {
        negative = AText.front() == '-';
        AText.remove_prefix(1);
    }
    bool hex = false;
    if (!AText.empty() && AText.front() == '$') {
        hex = true;
        AText.remove_prefix(1);
    } else if (AText.size() >= 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
        hex = true;
        AText.remove_prefix(2);
    }
    if (AText.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : AText) {
        int digit = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    std::int64_t result;
    if (hex) {
        // Hexadecimal spells the 32 bits: $FFFFFFFF is -1.
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        if (negative)
            result = -result;
        if (result > INT32_MAX)
            return std::nullopt;
    } else {
        result = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
        if (result < INT32_MIN || result > INT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(result);
}

std::int32_t StrToIntDef(std::string_view AText, std::int32_t ADefault) {
    return ParseProfileInteger(AText).value_or(ADefault);
}

TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName)) {
    std::string content;
    switch (ReadWithRetries(FFileName, content)) {
    case TReadResult::Missing:
        return;
    case TReadResult::Unreadable:
        throw EInOutError(Format("Unable to read %s", {FFileName}));
    case TReadResult::TooLarge:
        throw EInOutError(Format("Unable to read %s: larger than %d bytes", {FFileName, KMaxFileSize}));
    case TReadResult::Ok:
        break;
    }
    FExisted = true;
    const std::string_view bytes(content);
    if (bytes.starts_with(KUtf8Mark)) {
        FEncoding = TEncoding::Utf8;
        Parse(bytes.substr(KUtf8Mark.size()));
    } else if (bytes.starts_with(KUtf16LEMark) || bytes.starts_with(KUtf16BEMark)) {
        const bool bigEndian = bytes.starts_with(KUtf16BEMark);
        FEncoding = bigEndian ? TEncoding::Utf16BE : TEncoding::Utf16LE;
        Parse(Utf16BytesToUtf8(bytes.substr(2), bigEndian));
    } else {
        Parse(AnsiToUtf8(content));
    }
}

TIniFile TIniFile::Empty(std::string AFileName) {
    return TIniFile(std::move(AFileName), TEmptyTag{});
}

void TIniFile::Parse(std::string_view AText) {
    FLines.reserve(static_cast<std::size_t>(std::count(AText.begin(), AText.end(), '\n')) + 1);
    while (!AText.empty()) {
        std::size_t end = AText.find('\n');
        std::string_view raw = AText.substr(0, end);
        AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        TLine line;
        line.Raw = std::string(raw);
        std::string_view text = TrimBlanks(raw);
        std::size_t close = text.rfind(']');
        if (!text.empty() && text.front() == '[' && close != std::string_view::npos) {
            line.Kind = TKind::Section;
            line.Name = std::string(TrimBlanks(text.substr(1, close - 1)));
        } else if (!text.empty()) {
            line.Kind = TKind::Key;
            std::size_t equals = text.find('=');
            line.HasValue = equals != std::string_view::npos;
            line.Name = std::string(TrimBlanks(text.substr(0, equals)));
            if (line.HasValue)
                line.Value = std::string(TrimBlanks(text.substr(equals + 1)));
        }
        FLines.push_back(std::move(line));
    }
}

bool TIniFile::FindSection(std::string_view ASection, std::size_t& AFirst, std::size_t& ALast) const {
    std::string_view name = TrimBlanks(ASection);
    std::size_t i = 0;
    // Lines before the first header form a section without a name, as the system reads it.
    if (name.empty()) {
        while (i < FLines.size() && FLines[i].Kind != TKind::Section)
            ++i;
        if (i > 0) {
            AFirst = 0;
            ALast = i;
            return true;
        }
    }
    for (; i < FLines.size(); ++i) {
        if (FLines[i].Kind != TKind::Section || !SameText(FLines[i].Name, name))
            continue;
        AFirst = i + 1;
        ALast = i + 1;
        while (ALast < FLines.size() && FLines[ALast].Kind != TKind::Section)
            ++ALast;
        return true;
    }
    return false;
}

const TIniFile::TLine* TIniFile::FindKey(std::string_view ASection, std::string_view AKey) const {
    std::size_t first = 0, last = 0;
    if (!FindSection(ASection, first, last))
        return nullptr;
    std::string_view name = TrimBlanks(AKey);
    for (std::size_t i = first; i < last; ++i)
        if (FLines[i].Kind == TKind::Key && FLines[i].HasValue && SameText(FLines[i].Name, name))
            return &FLines[i];
    return nullptr;
}

std::string TIniFile::ReadString(std::string_view ASection, std::string_view AKey,
                                 std::string_view ADefault) const {
    const TLine* line = FindKey(ASection, AKey);
    std::string_view value = line ? std::string_view(line->Value) : ADefault;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // The limit counts characters, not bytes: never cut a UTF-8 sequence in two.
    std::size_t characters = 0, cut = 0;
    while (cut < value.size() && characters < KMaxValueLength) {
        ++cut;
        while (cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            ++cut;
        ++characters;
    }
    return std::string(value.substr(0, cut));
}

std::int32_t TIniFile::ReadInteger(std::string_view ASection, std::string_view AKey,
                                   std::int32_t ADefault) const {
    return StrToIntDef(ReadString(ASection, AKey, ""), ADefault);
}

bool TIniFile::ReadBool(std::string_view ASection, std::string_view AKey, bool ADefault) const {
    return ReadInteger(ASection, AKey, ADefault ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view ASection) const {
    std::vector<std::string> names;
    std::size_t first = 0, last = 0;
    if (!FindSection(ASection, first, last))
        return names;
    for (std::size_t i = first; i < last; ++i) {
        const TLine& line = FLines[i];
        if (line.Kind == TKind::Key && line.HasValue && !line.Name.empty() && !line.Name.starts_with(';'))
            names.push_back(line.Name);
    }
    return names;
}

bool TIniFile::SectionExists(std::string_view ASection) const {
    std::size_t first = 0, last = 0;
    return FindSection(ASection, first, last);
}

bool TIniFile::ValueExists(std::string_view ASection, std::string_view AKey) const {
    return FindKey(ASection, AKey) != nullptr;
}

namespace {

// A line break would end the line and start whatever follows as a section or a key of its
// own; the profile API ends a text at a NUL.
bool BreaksTheLine(std::string_view AText) {
    return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

void TIniFile::RefuseLineBreaks(std::string_view ASection, std::string_view AKey,
                                std::string_view AValue) const {
    const char* what = BreaksTheLine(ASection) ? "a section name"
                       : BreaksTheLine(AKey)   ? "a key name"
                       : BreaksTheLine(AValue) ? "the value of a key"
                                               : nullptr;
    if (what)
        throw EInOutError(
            Format("Unable to write to %s: %s holds a line break or a NUL character", {FFileName, what}));
}

void TIniFile::WriteString(std::string_view ASection, std::string_view AKey, std::string_view AValue) {
    RefuseLineBreaks(ASection, AKey, AValue);
    std::string section(TrimBlanks(ASection));
    std::string key(TrimBlanks(AKey));
    TLine line;
    line.Kind = TKind::Key;
    line.Name = key;
    line.Value = std::string(AValue);
    line.HasValue = true;
    line.Raw = key + "=" + line.Value;

    std::size_t first = 0, last = 0;
    if (!FindSection(section, first, last)) {
        if (!FLines.empty() && !TrimBlanks(FLines.back().Raw).empty())
            FLines.push_back(TLine{});
        TLine header;
        header.Kind = TKind::Section;
        header.Name = section;
        header.Raw = "[" + section + "]";
        FLines.push_back(std::move(header));
        FLines.push_back(std::move(line));
        return;
    }
    std::size_t insertAt = first;
    for (std::size_t i = first; i < last; ++i) {
        if (FLines[i].Kind != TKind::Key)
            continue;
        if (FLines[i].HasValue && SameText(FLines[i].Name, key)) {
            FLines[i] = std::move(line);
            return;
        }
        insertAt = i + 1;
    }
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

void TIniFile::WriteInteger(std::string_view ASection, std::string_view AKey, std::int32_t AValue) {
    WriteString(ASection, AKey, std::to_string(AValue));
}

void TIniFile::WriteBool(std::string_view ASection, std::string_view AKey, bool AValue) {
    WriteString(ASection, AKey, AValue ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view ASection) {
    std::size_t first = 0, last = 0;
    while (FindSection(ASection, first, last)) {
        // The header goes too, when there is one.
        if (first > 0 && FLines[first - 1].Kind == TKind::Section)
            --first;
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(first),
                     FLines.begin() + static_cast<std::ptrdiff_t>(last));
    }
}

void TIniFile::DeleteKey(std::string_view ASection, std::string_view AKey) {
    // From every section of that name: were a later one of the same name to keep the key, it
    // would be read once the first is gone.
    const std::string_view section = TrimBlanks(ASection), name = TrimBlanks(AKey);
    std::size_t header = 0;
    bool inside = section.empty(), blank = true;
    auto dropIfBlank = [&](std::size_t AEnd) {
        // A named section left with nothing but blank lines goes, header and all.
        if (inside && blank && !section.empty()) {
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(header),
                         FLines.begin() + static_cast<std::ptrdiff_t>(AEnd));
            return header;
        }
        return AEnd;
    };
    for (std::size_t i = 0; i <= FLines.size();) {
        if (i == FLines.size() || FLines[i].Kind == TKind::Section) {
            i = dropIfBlank(i);
            if (i == FLines.size())
                break;
            inside = SameText(FLines[i].Name, section);
            header = i++;
            blank = true;
            continue;
        }
        if (inside && FLines[i].Kind == TKind::Key && FLines[i].HasValue && SameText(FLines[i].Name, name)) {
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (inside && !TrimBlanks(FLines[i].Raw).empty())
            blank = false;
        ++i;
    }
}

std::string TIniFile::Text() const {
    std::string text;
    for (const TLine& line : FLines) {
        text += line.Raw;
        text += "\r\n";
    }
    return text;
}

void TIniFile::UpdateFile() {
    std::string text = Text();
    std::string content;
    switch (FEncoding) {
    case TEncoding::Ansi:
        content = Utf8ToAnsi(text);
        break;
    case TEncoding::Utf8:
        content = std::string(KUtf8Mark) + text;
        break;
    case TEncoding::Utf16LE:
        content = std::string(KUtf16LEMark) + Utf8ToUtf16Bytes(text, false);
        break;
    case TEncoding::Utf16BE:
        content = std::string(KUtf16BEMark) + Utf8ToUtf16Bytes(text, true);
        break;
    }
    if (!WriteFileAtomically(FFileName, content))
        throw EInOutError(Format("Unable to write to %s", {FFileName}));
    FExisted = true;
}

} // namespace platform
