// The version-resource reader on any file: the reader of the file and the reader of the same
// bytes in memory agree, a file either has a sound resource or none, and every query of a
// program's version, every string table walked in order and the installer's judgement of the
// bytes as a staged program answer without reading outside the file.
#include "FuzzSupport.h"
#include "Vanteo.Task.InstallRenewell.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "platform/Exception.h"
#include "platform/VersionResourceImage.h"

#include <algorithm>

namespace {

const char* const KKeys[] = {"FileVersion", "ProductVersion", "FileDescription",
                             "ProductName", "CompanyName",    "Comments"};
const char* const KTranslations[] = {"041604B0", "040904B0", "040904E4", "00000000"};

void QueryEverything(const Vanteo::TVersionInfo& AInfo) {
    AInfo.ProductVersion();
    AInfo.FileFlags();
    AInfo.OS();
    AInfo.FileType();
    AInfo.FileSubType();
    AInfo.FileDate();
    for (const char* key : KKeys)
        for (const char* translation : KTranslations)
            AInfo.GetString(key, translation);
    // A crafted list may hold thousands of translations: a few show what each one answers.
    for (int i = 0; i < std::min(AInfo.TranslationCount(), 8); ++i) {
        AInfo.GetLanguageName(i);
        for (const char* key : KKeys)
            AInfo.GetString(key, i);
    }
    try {
        AInfo.GetString("FileVersion", AInfo.TranslationCount());
        FUZZ_CHECK(!"an index past the translation list raises");
    } catch (const platform::EListError& E) {
        FUZZ_CHECK(E.Message() ==
                   "List index out of bounds (" + std::to_string(AInfo.TranslationCount()) + ")");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const std::string image = fuzz::Text(AData, ASize);
    std::vector<std::uint8_t> inMemory, onDisk;
    const bool foundInMemory = platform::image::ReadVersionResourceOfImage(image, inMemory);

    const std::string file = fuzz::Scratch() / "Programa.exe";
    testsupport::WriteFile(file, image);
    const bool foundOnDisk = platform::image::ReadVersionResource(file, onDisk);
    FUZZ_CHECK(foundInMemory == foundOnDisk && inMemory == onDisk);
    FUZZ_CHECK(!foundInMemory || inMemory.size() <= ASize);

    const Vanteo::TVersionInfo info(file);
    FUZZ_CHECK(info.Valid() == foundInMemory);
    FUZZ_CHECK(Vanteo::ReadFileVersion(file) == info.FileVersion());
    FUZZ_CHECK(info.Valid() || (info.FileVersion() == 0 && info.TranslationCount() == 0));
    QueryEverything(info);
    // UTF-16 text is at most half again as long in UTF-8.
    for (const auto& table : platform::image::StringTables(inMemory))
        for (const auto& [key, text] : table.Strings)
            FUZZ_CHECK(key.size() + text.size() <= 2 * ASize);
    FUZZ_CHECK(Vanteo::ContentRefusal(image, 0, "Renewell.exe").empty() == [&] {
        Vanteo::TStagedProgram program;
        return foundInMemory && Vanteo::ReadStagedProgram(inMemory, program) &&
               Vanteo::ProgramRefusal(program, 0, "Renewell.exe").empty();
    }());
    return 0;
}
