// Version resources of Windows executables: the fixed file information block, the
// translation list and the string table, answered with the system's query semantics
// ("\" for the fixed block, "\VarFileInfo\Translation", "\StringFileInfo\<id>\<key>").
// Windows asks the system's version-information services; POSIX reads the PE file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The running program's file version, packed as major<<48 | minor<<32 | patch<<16 | build.
// 0 when the program carries no version resource.
std::uint64_t RunningProgramVersion();

// The fixed file information block (VS_FIXEDFILEINFO), field by field.
struct TFixedFileInfo {
    std::uint32_t dwSignature = 0;
    std::uint32_t dwStrucVersion = 0;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0;
    std::uint32_t dwFileType = 0;
    std::uint32_t dwFileSubtype = 0;
    std::uint32_t dwFileDateMS = 0;
    std::uint32_t dwFileDateLS = 0;
};

// The version resource of one file, read once at construction. A missing file, a file
// without a version resource and a malformed one all give an object that is not valid.
class TVersionResource {
public:
    explicit TVersionResource(const std::string& AFileName);
    ~TVersionResource();
    TVersionResource(const TVersionResource&) = delete;
    TVersionResource& operator=(const TVersionResource&) = delete;

    // The resource was read.
    bool Valid() const { return FValid; }
    // The root block's value; none when the resource has no fixed block.
    const std::optional<TFixedFileInfo>& FixedFileInfo() const { return FFixedFileInfo; }
    // The raw 4-byte entries of "\VarFileInfo\Translation" (language in the low word,
    // character set in the high word); empty when the list is absent.
    const std::vector<std::uint32_t>& Translations() const { return FTranslations; }
    // The text value at a path such as "\StringFileInfo\041604B0\FileVersion" (keys match
    // without regard to case); false when the resource is not valid or has no such value.
    bool QueryString(const std::string& ASubBlock, std::string& AValue) const;

private:
    std::vector<std::uint8_t> FBuffer;
    bool FValid = false;
    std::optional<TFixedFileInfo> FFixedFileInfo;
    std::vector<std::uint32_t> FTranslations;
};

// The system's name of a language identifier (such as 0x0416); empty when unknown.
std::string LanguageName(std::uint16_t ALanguageID);

} // namespace platform
