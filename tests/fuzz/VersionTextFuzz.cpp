// The version text parser on any text: a version parses to four parts that print and parse
// back to the same version; anything else fails with "Invalid version - <the text>".
#include "FuzzSupport.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "platform/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string text = fuzz::Text(AData, ASize);
    std::uint64_t version = 0;
    try {
        version = Vanteo::ParseVersion(text);
    } catch (const platform::EConvertError& E) {
        // An exception's message ends at a NUL, as every message of the platform does.
        FUZZ_CHECK(E.Message() == ("Invalid version - " + text).c_str());
        return 0;
    }
    const Vanteo::TVersionNumber number(version);
    FUZZ_CHECK(Vanteo::ParseVersion(Vanteo::FormatVersion(version)) == version);
    for (int minimum = 0; minimum <= 5; ++minimum)
        FUZZ_CHECK(Vanteo::ParseVersion(Vanteo::FormatVersionShort(version, minimum)) == version);
    FUZZ_CHECK(Vanteo::ParseVersion(number.ToThreePartString()) == (version & ~std::uint64_t{0xFFFF}));
    FUZZ_CHECK(number.ToPaddedString(4).size() == 23);
    return 0;
}
