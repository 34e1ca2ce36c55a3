// Program versions: the packed four-part number, its text forms and parsing, and the
// reader of an executable's version resource.
#pragma once

#include "platform/VersionResource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vanteo {

// A version of four 16-bit parts packed most significant first: major<<48 | minor<<32 |
// patch<<16 | build, so that packed versions compare as unsigned integers.
struct TVersionNumber {
    std::uint64_t Version = 0;

    TVersionNumber() = default;
    TVersionNumber(std::uint64_t AVersion) : Version(AVersion) {}

    std::uint16_t Major() const { return Part(48); }
    std::uint16_t Minor() const { return Part(32); }
    std::uint16_t Patch() const { return Part(16); }
    std::uint16_t Build() const { return Part(0); }
    void SetMajor(std::uint16_t AValue) { SetPart(48, AValue); }
    void SetMinor(std::uint16_t AValue) { SetPart(32, AValue); }
    void SetPatch(std::uint16_t AValue) { SetPart(16, AValue); }
    void SetBuild(std::uint16_t AValue) { SetPart(0, AValue); }

    // Sets the four parts from a dotted text of decimal parts, each 0 to 65535 and without a
    // sign (parts after the fourth are ignored); raises EConvertError "Invalid version - %s".
    void Parse(const std::string& AValue);
    // "major.minor.patch.build".
    std::string ToFullString() const;
    // "major.minor.patch".
    std::string ToThreePartString() const;
    // The shortest form showing every non-zero part and at least AMinimumParts parts
    // (a minimum above 4 counts as 1).
    std::string ToString(int AMinimumParts) const;
    // The first APartCount parts (major always), each as five digits with leading zeros.
    std::string ToPaddedString(int APartCount) const;

private:
    std::uint16_t Part(int AShift) const { return static_cast<std::uint16_t>(Version >> AShift); }
    void SetPart(int AShift, std::uint16_t AValue) {
        Version = (Version & ~(std::uint64_t{0xFFFF} << AShift)) | (std::uint64_t{AValue} << AShift);
    }
};
static_assert(sizeof(TVersionNumber) == 8);

// One entry of a version resource's translation list.
struct TTranslationRec {
    std::uint16_t LanguageID = 0;
    std::uint16_t CharsetID = 0;

    // The entry as the resource stores it: language in the low word, character set in the high.
    std::uint32_t TranslationID() const { return LanguageID | (std::uint32_t{CharsetID} << 16); }
    static TTranslationRec FromTranslationID(std::uint32_t AID) {
        return {static_cast<std::uint16_t>(AID), static_cast<std::uint16_t>(AID >> 16)};
    }
};
static_assert(sizeof(TTranslationRec) == 4);
using TTranslationTable = std::vector<TTranslationRec>;

// The version resource of one file. A missing file or a file without a resource gives an
// object that is not valid: its numbers are 0 and its strings empty.
class TVersionInfo {
public:
    explicit TVersionInfo(const std::string& AFilename);
    ~TVersionInfo();
    TVersionInfo(const TVersionInfo&) = delete;
    TVersionInfo& operator=(const TVersionInfo&) = delete;

    bool Valid() const { return FValid; }
    int TranslationCount() const { return FTranslationCount; }
    std::uint64_t FileVersion() const;
    std::uint64_t ProductVersion() const;
    std::uint32_t FileFlags() const;
    std::uint32_t OS() const;
    std::uint32_t FileType() const;
    std::uint32_t FileSubType() const;
    std::uint64_t FileDate() const;

    // "major.minor.patch.build" of a packed version.
    static std::string VersionToString(std::uint64_t AVersion);

    // The string AKey of the string table for a language and character set.
    std::string GetString(const std::string& AKey, std::uint16_t ALanguageID, std::uint16_t ACharsetID) const;
    // The string AKey of the string table with the given identifier ("041604B0").
    std::string GetString(const std::string& AKey, const std::string& ATranslationID) const;
    // The string AKey for the translation AIndex of the translation list; raises EListError
    // for an index outside the list.
    std::string GetString(const std::string& AKey, int AIndex) const;

    // The language, character set and the system's language name of translation AIndex;
    // raise EListError for an index outside the list.
    std::uint16_t GetLanguage(int AIndex) const;
    std::uint16_t GetCharset(int AIndex) const;
    std::string GetLanguageName(int AIndex) const;

private:
    void CheckIndex(int AIndex) const;

    std::unique_ptr<platform::TVersionResource> FVersionBuffer;
    bool FValid = false;
    std::optional<platform::TFixedFileInfo> FFileInfo;
    TTranslationTable FTranslationTable;
    int FTranslationCount = 0;
};

// The file version of an executable; 0 when the file is missing or has no version resource.
std::uint64_t ReadFileVersion(const std::string& AFileName);
// "major.minor.patch.build".
std::string FormatVersion(std::uint64_t AVersion);
// The packed version of a dotted text; raises EConvertError "Invalid version - %s".
std::uint64_t ParseVersion(const std::string& AValue);
// The shortest text showing every non-zero part and at least AMinimumParts parts.
std::string FormatVersionShort(std::uint64_t AVersion, int AMinimumParts);

} // namespace Vanteo
