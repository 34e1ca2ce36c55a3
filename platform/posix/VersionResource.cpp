// Version resources answered from the PE file itself; the running program's own version is
// compiled in.
#include "platform/VersionResource.h"

#include "platform/VersionResourceImage.h"

namespace platform {

TVersionResource::TVersionResource(const std::string& AFileName) {
    if (!image::ReadVersionResource(AFileName, FBuffer)) {
        FBuffer.clear();
        return;
    }
    FValid = true;

    constexpr std::size_t FixedWords = 13;
    image::TValue value;
    if (image::QueryValue(FBuffer, "\\", value) && value.Bytes >= FixedWords * 4) {
        std::uint32_t f[FixedWords];
        for (std::size_t i = 0; i < FixedWords; ++i)
            f[i] = image::DWordAt(FBuffer, value.Offset + 4 * i);
        FFixedFileInfo =
            TFixedFileInfo{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]};
    }

    if (image::QueryValue(FBuffer, "\\VarFileInfo\\Translation", value))
        for (std::size_t i = 0; i + 4 <= value.Bytes; i += 4)
            FTranslations.push_back(image::DWordAt(FBuffer, value.Offset + i));
}

TVersionResource::~TVersionResource() = default;

bool TVersionResource::QueryString(const std::string& ASubBlock, std::string& AValue) const {
    AValue.clear();
    image::TValue value;
    if (!FValid || !image::QueryValue(FBuffer, ASubBlock, value))
        return false;
    AValue = image::TextOf(FBuffer, value);
    return true;
}

std::uint64_t RunningProgramVersion() {
    return VANTEO_VERSION_PACKED;
}

std::string LanguageName(std::uint16_t ALanguageID) {
    // The languages the suite's resources use; the system's full list is not available here.
    struct TName {
        std::uint16_t Id;
        const char* Name;
    };
    static constexpr TName Names[] = {
        {0x0000, "Language Neutral"},         {0x0409, "English (United States)"},
        {0x0809, "English (United Kingdom)"}, {0x0416, "Portuguese (Brazil)"},
        {0x0816, "Portuguese (Portugal)"},    {0x0C0A, "Spanish (Spain)"},
    };
    for (const auto& name : Names)
        if (name.Id == ALanguageID)
            return name.Name;
    return {};
}

} // namespace platform
