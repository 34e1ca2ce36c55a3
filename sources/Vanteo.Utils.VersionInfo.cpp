#include "Vanteo.Utils.VersionInfo.h"

#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/System.h"

#include <climits>

namespace Vanteo {

namespace {

// The lines of a text split at CR LF, CR or LF; a final break adds no line.
std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < AText.size()) {
        if (AText[i] == '\r' || AText[i] == '\n') {
            lines.push_back(AText.substr(start, i - start));
            if (AText[i] == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < AText.size())
        lines.push_back(AText.substr(start));
    return lines;
}

// One part of a version: decimal digits only, 0 to 65535. A sign or a larger value is an
// error rather than a wrapped part ("-1" would otherwise read as the highest version there is).
bool TryVersionPart(const std::string& AText, std::uint16_t& AValue) {
    if (AText.empty())
        return false;
    std::uint32_t value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF)
            return false;
    }
    AValue = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

void TVersionNumber::Parse(const std::string& AValue) {
    std::string text;
    for (char c : AValue) {
        if (c == '.')
            text += "\r\n";
        else
            text += c;
    }
    std::vector<std::string> lines = SplitLines(text);
    std::uint16_t parts[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i)
        if (!TryVersionPart(lines[i], parts[i]))
            throw platform::EConvertError(platform::Format("Invalid version - %s", {AValue}));
    SetMajor(parts[0]);
    SetMinor(parts[1]);
    SetPatch(parts[2]);
    SetBuild(parts[3]);
}

std::string TVersionNumber::ToFullString() const {
    return platform::Format("%d.%d.%d.%d", {Major(), Minor(), Patch(), Build()});
}

std::string TVersionNumber::ToThreePartString() const {
    return platform::Format("%d.%d.%d", {Major(), Minor(), Patch()});
}

std::string TVersionNumber::ToString(int AMinimumParts) const {
    if (AMinimumParts == 4 || Build() != 0)
        return ToFullString();
    if (AMinimumParts == 3 || Patch() != 0)
        return ToThreePartString();
    if (AMinimumParts == 2 || Minor() != 0)
        return platform::Format("%d.%d", {Major(), Minor()});
    return platform::Format("%d", {Major()});
}

std::string TVersionNumber::ToPaddedString(int APartCount) const {
    std::string result = platform::Format("%.5d", {Major()});
    if (APartCount > 1)
        result += platform::Format(".%.5d", {Minor()});
    if (APartCount > 2)
        result += platform::Format(".%.5d", {Patch()});
    if (APartCount > 3)
        result += platform::Format(".%.5d", {Build()});
    return result;
}

TVersionInfo::TVersionInfo(const std::string& AFilename)
    : FVersionBuffer(std::make_unique<platform::TVersionResource>(AFilename)) {
    if (!FVersionBuffer->Valid()) {
        FVersionBuffer.reset();
        return;
    }
    FValid = true;
    FFileInfo = FVersionBuffer->FixedFileInfo();
    for (std::uint32_t id : FVersionBuffer->Translations())
        FTranslationTable.push_back(TTranslationRec::FromTranslationID(id));
    FTranslationCount = static_cast<int>(FTranslationTable.size());
}

TVersionInfo::~TVersionInfo() = default;

std::uint64_t TVersionInfo::FileVersion() const {
    if (!FValid || !FFileInfo)
        return 0;
    return (std::uint64_t{FFileInfo->dwFileVersionMS} << 32) | FFileInfo->dwFileVersionLS;
}

std::uint64_t TVersionInfo::ProductVersion() const {
    if (!FValid || !FFileInfo)
        return 0;
    return (std::uint64_t{FFileInfo->dwProductVersionMS} << 32) | FFileInfo->dwProductVersionLS;
}

std::uint32_t TVersionInfo::FileFlags() const {
    return FValid && FFileInfo ? FFileInfo->dwFileFlags & FFileInfo->dwFileFlagsMask : 0;
}

std::uint32_t TVersionInfo::OS() const {
    return FValid && FFileInfo ? FFileInfo->dwFileOS : 0;
}

std::uint32_t TVersionInfo::FileType() const {
    return FValid && FFileInfo ? FFileInfo->dwFileType : 0;
}

std::uint32_t TVersionInfo::FileSubType() const {
    return FValid && FFileInfo ? FFileInfo->dwFileSubtype : 0;
}

std::uint64_t TVersionInfo::FileDate() const {
    if (!FValid || !FFileInfo)
        return 0;
    return (std::uint64_t{FFileInfo->dwFileDateMS} << 32) | FFileInfo->dwFileDateLS;
}

std::string TVersionInfo::VersionToString(std::uint64_t AVersion) {
    return TVersionNumber(AVersion).ToFullString();
}

std::string TVersionInfo::GetString(const std::string& AKey, std::uint16_t ALanguageID,
                                    std::uint16_t ACharsetID) const {
    return GetString(AKey, platform::Format("%.4x%.4x", {ALanguageID, ACharsetID}));
}

std::string TVersionInfo::GetString(const std::string& AKey, const std::string& ATranslationID) const {
    if (!FValid)
        return {};
    std::string value;
    if (!FVersionBuffer->QueryString(platform::Format("\\StringFileInfo\\%s\\%s", {ATranslationID, AKey}),
                                     value))
        return {};
    return value;
}

std::string TVersionInfo::GetString(const std::string& AKey, int AIndex) const {
    CheckIndex(AIndex);
    return GetString(AKey, GetLanguage(AIndex), GetCharset(AIndex));
}

std::uint16_t TVersionInfo::GetLanguage(int AIndex) const {
    CheckIndex(AIndex);
    return FTranslationTable[static_cast<std::size_t>(AIndex)].LanguageID;
}

std::uint16_t TVersionInfo::GetCharset(int AIndex) const {
    CheckIndex(AIndex);
    return FTranslationTable[static_cast<std::size_t>(AIndex)].CharsetID;
}

std::string TVersionInfo::GetLanguageName(int AIndex) const {
    return platform::LanguageName(GetLanguage(AIndex));
}

void TVersionInfo::CheckIndex(int AIndex) const {
    if (!FValid || AIndex < 0 || AIndex >= FTranslationCount)
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {AIndex}));
}

std::uint64_t ReadFileVersion(const std::string& AFileName) {
    if (!platform::FileExists(AFileName))
        return 0;
    return TVersionInfo(AFileName).FileVersion();
}

std::string FormatVersion(std::uint64_t AVersion) {
    return TVersionNumber(AVersion).ToFullString();
}

std::uint64_t ParseVersion(const std::string& AValue) {
    TVersionNumber version;
    version.Parse(AValue);
    return version.Version;
}

std::string FormatVersionShort(std::uint64_t AVersion, int AMinimumParts) {
    return TVersionNumber(AVersion).ToString(AMinimumParts);
}

} // namespace Vanteo
