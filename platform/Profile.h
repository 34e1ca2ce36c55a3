// Profile (ini) files with the semantics of the Windows profile API, one portable
// implementation for both builds: section and key names match without regard to case,
// the first occurrence of a section or key wins, blanks around names and values are
// removed, a value enclosed in matching quotes is read without them, values are read up
// to 2047 characters, and a line without "=" or with an empty key name is not a key. Files
// are in the ANSI code page, or in UTF-8 or UTF-16 (either byte order) when they begin with
// that encoding's byte-order mark, and are written back in the encoding they were read in
// (text is UTF-8 in the program).
//
// A TIniFile reads the whole file once when created and works on that copy: readers see
// one consistent state, and changes reach the disk only through UpdateFile, which
// replaces the file in one step (keeping every line it did not change).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The integer rule of the profile readers: optional sign, then decimal digits, or "$" or
// "0x"/"0X" and hexadecimal digits (up to 32 bits, read as a signed 32-bit value); the
// whole text must be the number and fit 32 bits. Anything else has no value.
std::optional<std::int32_t> ParseProfileInteger(std::string_view AText);
std::int32_t StrToIntDef(std::string_view AText, std::int32_t ADefault);

class TIniFile {
public:
    // Longest value a reader answers; longer values are cut.
    static constexpr std::size_t KMaxValueLength = 2047;
    // Largest file read: settings files are a few kilobytes, and a damaged or foreign file of
    // millions of lines must not take the service's memory (each line costs about a hundred
    // bytes held).
    static constexpr std::size_t KMaxFileSize = 1024 * 1024;

    // Reads the file. A missing file is an empty one. A file that exists but cannot be read
    // may be in the middle of being rewritten by another program: it is tried again for
    // about a second, then EInOutError "Unable to read %s" is raised. A file larger than
    // KMaxFileSize raises EInOutError "Unable to read %s: larger than 1048576 bytes" at once.
    explicit TIniFile(std::string AFileName);
    // The file taken as empty without reading it, as a missing file reads (for a file that
    // could not be read, whose defaults are to be used).
    static TIniFile Empty(std::string AFileName);

    const std::string& FileName() const { return FFileName; }
    // Whether the file existed when read.
    bool Existed() const { return FExisted; }

    std::string ReadString(std::string_view ASection, std::string_view AKey, std::string_view ADefault) const;
    std::int32_t ReadInteger(std::string_view ASection, std::string_view AKey, std::int32_t ADefault) const;
    // Read as an integer; any non-zero value is true.
    bool ReadBool(std::string_view ASection, std::string_view AKey, bool ADefault) const;
    // The key names of the first section of that name, in file order (comments, lines
    // without "=" and empty names excluded).
    std::vector<std::string> ReadSection(std::string_view ASection) const;
    bool SectionExists(std::string_view ASection) const;
    bool ValueExists(std::string_view ASection, std::string_view AKey) const;

    // Sets the first occurrence of the key, or adds it at the end of its section (the
    // section is added at the end of the file when missing). A section, key or value that
    // holds CR, LF or NUL is refused with EInOutError "Unable to write to %s: ..." and
    // changes nothing: written raw, it would add lines of its own to the file.
    void WriteString(std::string_view ASection, std::string_view AKey, std::string_view AValue);
    void WriteInteger(std::string_view ASection, std::string_view AKey, std::int32_t AValue);
    // Written as "1" or "0".
    void WriteBool(std::string_view ASection, std::string_view AKey, bool AValue);
    // Removes every section of that name with all its lines.
    void EraseSection(std::string_view ASection);
    // Removes the key from every section of that name; a section left with nothing but blank
    // lines goes too (one that keeps a comment or another line stays).
    void DeleteKey(std::string_view ASection, std::string_view AKey);

    // The file's text as UpdateFile would write it (UTF-8).
    std::string Text() const;
    // Replaces the file on disk with the current state in one step. Raises EInOutError
    // "Unable to write to %s" when that fails; the file on disk is then unchanged.
    void UpdateFile();

private:
    enum class TKind : std::uint8_t { Other, Section, Key };
    enum class TEncoding : std::uint8_t { Ansi, Utf8, Utf16LE, Utf16BE };
    struct TEmptyTag {};
    TIniFile(std::string AFileName, TEmptyTag) : FFileName(std::move(AFileName)) {}
    struct TLine {
        std::string Raw;
        TKind Kind = TKind::Other;
        std::string Name;
        std::string Value;
        bool HasValue = false;
    };
    // The lines [first, last) after the header of the first section of that name.
    bool FindSection(std::string_view ASection, std::size_t& AFirst, std::size_t& ALast) const;
    const TLine* FindKey(std::string_view ASection, std::string_view AKey) const;
    void RefuseLineBreaks(std::string_view ASection, std::string_view AKey, std::string_view AValue) const;
    void Parse(std::string_view AText);

    std::string FFileName;
    bool FExisted = false;
    TEncoding FEncoding = TEncoding::Ansi;
    std::vector<TLine> FLines;
};

} // namespace platform
