#include "Vanteo.Utils.VersionInfo.h"

#include "TestSupport.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/VersionResource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Vanteo;
using namespace std::string_literals;

namespace {

std::string VersionFixture(const std::string& AName) {
    return std::string(VANTEO_VERSION_FIXTURES_DIR) + "/" + AName;
}

std::string PlainTextFile() {
    return std::string(VANTEO_FIXTURES_DIR) + "/version/plain.txt";
}

// Runs AAction and answers the message of the EListError it raises ("" when none).
template <typename F> std::string ListErrorOf(F AAction) {
    try {
        AAction();
    } catch (const platform::EListError& error) {
        return error.Message();
    }
    return "";
}

} // namespace

// ---- Packed versions and their text forms ----

TEST(VersionNumber, PartsArePackedMostSignificantFirst) {
    TVersionNumber version;
    version.SetMajor(9);
    version.SetPatch(3);
    EXPECT_EQ(version.Version, 0x0009000000030000ull);
    EXPECT_EQ(FormatVersion(version.Version), "9.0.3.0");

    TVersionNumber all(0xFFFE000100020003ull);
    EXPECT_EQ(all.Major(), 0xFFFE);
    EXPECT_EQ(all.Minor(), 1);
    EXPECT_EQ(all.Patch(), 2);
    EXPECT_EQ(all.Build(), 3);
    // Setting one part leaves the others alone.
    all.SetMinor(0xFFFF);
    EXPECT_EQ(all.Version, 0xFFFEFFFF00020003ull);
    // Packed versions order by major, then minor, patch and build.
    EXPECT_LT(ParseVersion("9.0.3.65535"), ParseVersion("9.0.4.0"));
    EXPECT_LT(ParseVersion("9.65535.65535.65535"), ParseVersion("10.0.0.0"));
}

TEST(VersionNumber, TextForms) {
    TVersionNumber version(ParseVersion("9.0.3.0"));
    EXPECT_EQ(version.ToFullString(), "9.0.3.0");
    EXPECT_EQ(version.ToThreePartString(), "9.0.3");
    EXPECT_EQ(TVersionInfo::VersionToString(version.Version), "9.0.3.0");
    EXPECT_EQ(FormatVersion(ParseVersion("65535.65535.65535.65535")), "65535.65535.65535.65535");

    struct Padded {
        int Count;
        const char* Expected;
    };
    for (const Padded& c : std::vector<Padded>{{0, "00009"},
                                               {1, "00009"},
                                               {2, "00009.00000"},
                                               {3, "00009.00000.00003"},
                                               {4, "00009.00000.00003.00000"},
                                               {9, "00009.00000.00003.00000"}})
        EXPECT_EQ(version.ToPaddedString(c.Count), c.Expected) << "count " << c.Count;
}

TEST(VersionNumber, ShortFormShowsNonZeroPartsAndTheMinimum) {
    struct Case {
        const char* Version;
        int Minimum;
        const char* Expected;
    };
    const std::vector<Case> cases = {
        {"9.0.3.0", 2, "9.0.3"},   {"9.0.0.0", 2, "9.0"},   {"9.1.0.0", 2, "9.1"},
        {"9.0.0.7", 2, "9.0.0.7"}, {"9.0.0.0", 3, "9.0.0"}, {"9.0.0.0", 4, "9.0.0.0"},
        {"9.0.0.0", 1, "9"},       {"0.0.0.0", 2, "0.0"},   {"0.0.0.0", 1, "0"},
        {"9.0.0.0", 5, "9"},       {"9.0.0.0", 0, "9"},     {"9.0.3.0", 5, "9.0.3"},
        {"9.0.0.7", 5, "9.0.0.7"}, {"0.2.0.0", 1, "0.2"},   {"9.0.3.0", -1, "9.0.3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatVersionShort(ParseVersion(c.Version), c.Minimum), c.Expected)
            << c.Version << " minimum " << c.Minimum;
    EXPECT_EQ(FormatVersionShort(0, 2), "0.0");
}

TEST(VersionNumber, ParseAcceptsUpToFourDecimalParts) {
    struct Case {
        const char* Text;
        std::uint64_t Expected;
    };
    const std::vector<Case> cases = {
        {"9.0.3", 0x0009000000030000ull},
        {"10", 0x000A000000000000ull},
        {"", 0},
        {"1.2.3.4", 0x0001000200030004ull},
        {"1.2.3.4.5", 0x0001000200030004ull}, // parts after the fourth are ignored
        {"1.2.3.4.x", 0x0001000200030004ull}, // ... and not even converted
        {"65535.0.65535", 0xFFFF0000FFFF0000ull},
        {"7.007", 0x0007000700000000ull},
        {"9.", 0x0009000000000000ull},   // a final separator adds no part
        {"1\n2", 0x0001000200000000ull}, // line breaks separate parts as full stops do
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseVersion(c.Text), c.Expected);
        TVersionNumber version;
        version.Parse(c.Text);
        EXPECT_EQ(version.Version, c.Expected);
    }
}

TEST(VersionNumber, ParseRejectsAnythingButPartsOfDigitsUpTo65535) {
    // A sign or a part beyond 16 bits is an error, never a wrapped part: "-1" would read as
    // the highest version there is.
    for (const std::string text :
         {"1..2",    ".",        ".1",  "1...", "a",     "1.b",        " 1",          "1 ",
          "1.-",     "+",        "$10", "0x10", "1.2e3", "2147483648", "-2147483649", "99999999999999999999",
          "1,2",     "\xC2\xB9", "-1",  "+7",   "1.-0",  "70000",      "65536.1",     "1.2.3.65536",
          "00065536"}) {
        SCOPED_TRACE(text);
        try {
            ParseVersion(text);
            ADD_FAILURE() << "no error";
        } catch (const platform::EConvertError& error) {
            EXPECT_EQ(error.Message(), "Invalid version - " + text);
        }
    }
    // A failed parse leaves the number as it was.
    TVersionNumber version(0x0001000200030004ull);
    EXPECT_THROW(version.Parse("5.x"), platform::EConvertError);
    EXPECT_EQ(version.Version, 0x0001000200030004ull);
}

// ---- Version resources of real Windows programs ----

struct ResourceCase {
    const char* Name;
    std::string File;
    bool Valid;
    std::uint64_t FileVersion;
    std::uint64_t ProductVersion;
    std::uint32_t FileFlags;
    std::uint32_t OS;
    std::uint32_t FileType;
    std::uint32_t FileSubType;
    int TranslationCount;
};

// The same expectations hold for the system's version services and for our PE reader.
const std::vector<ResourceCase>& ResourceCases() {
    constexpr std::uint32_t NtWindows32 = 0x00040004, App = 1, Driver = 3, DisplayDriver = 4;
    static const std::vector<ResourceCase> cases = {
        {"full", VersionFixture("full.exe"), true, 0x0009000000030000ull, 0x0009000100000007ull, 0x21,
         NtWindows32, Driver, DisplayDriver, 2},
        {"full32", VersionFixture("full32.exe"), true, 0x0009000000030000ull, 0x0009000100000007ull, 0x21,
         NtWindows32, Driver, DisplayDriver, 2},
        {"notranslation", VersionFixture("notranslation.exe"), true, 0x0001000200030004ull,
         0x0001000200000000ull, 0, NtWindows32, App, 0, 0},
        {"nofixedblock", VersionFixture("nofixedblock.exe"), true, 0, 0, 0, 0, 0, 0, 1},
        {"otherresource", VersionFixture("otherresource.exe"), false, 0, 0, 0, 0, 0, 0, 0},
        {"noresource", VersionFixture("noresource.exe"), false, 0, 0, 0, 0, 0, 0, 0},
        {"plaintext", PlainTextFile(), false, 0, 0, 0, 0, 0, 0, 0},
        {"missing", VersionFixture("missing.exe"), false, 0, 0, 0, 0, 0, 0, 0},
        {"folder", VersionFixture(""), false, 0, 0, 0, 0, 0, 0, 0},
    };
    return cases;
}

TEST(VersionInfo, ReadsTheFixedBlockAndTranslationCount) {
    for (const ResourceCase& c : ResourceCases()) {
        SCOPED_TRACE(c.Name);
        TVersionInfo info(c.File);
        EXPECT_EQ(info.Valid(), c.Valid);
        EXPECT_EQ(info.FileVersion(), c.FileVersion);
        EXPECT_EQ(info.ProductVersion(), c.ProductVersion);
        EXPECT_EQ(info.FileFlags(), c.FileFlags);
        EXPECT_EQ(info.OS(), c.OS);
        EXPECT_EQ(info.FileType(), c.FileType);
        EXPECT_EQ(info.FileSubType(), c.FileSubType);
        EXPECT_EQ(info.FileDate(), 0u);
        EXPECT_EQ(info.TranslationCount(), c.TranslationCount);
        EXPECT_EQ(ReadFileVersion(c.File), c.FileVersion);
    }
}

TEST(VersionInfo, ReadsProgramsWhoseNameIsNotAscii) {
    testsupport::TTempFolder folder;
    const std::string path = folder / "versão/informações ç.exe";
    testsupport::WriteFile(path, testsupport::ReadFile(VersionFixture("full.exe")));
    TVersionInfo info(path);
    EXPECT_TRUE(info.Valid());
    EXPECT_EQ(info.GetString("FileDescription", 0), "Monitor de informações");
    EXPECT_EQ(ReadFileVersion(path), 0x0009000000030000ull);
}

TEST(VersionInfo, StringLookupByTranslation) {
    struct Case {
        const char* File;
        const char* Translation;
        const char* Key;
        const char* Expected;
    };
    const std::vector<Case> cases = {
        {"full.exe", "041604B0", "FileDescription", "Monitor de informações"},
        {"full.exe", "041604B0", "ProductName", "Tankora® Vanteo"},
        {"full.exe", "041604B0", "FileVersion", "9.0.3.0"},
        {"full.exe", "041604b0", "fileversion", "9.0.3.0"}, // keys match without regard to case
        {"full.exe", "040904B0", "FileDescription", "Information monitor"},
        {"full.exe", "040904B0", "ProductName", ""},
        {"full.exe", "041604B0", "Comments", ""},
        {"full.exe", "041604B0", "NoSuchKey", ""},
        {"full.exe", "041604B0", "FileVers", ""}, // a key prefix is not the key
        {"full.exe", "08160000", "FileVersion", ""},
        {"full32.exe", "041604B0", "FileDescription", "Monitor de informações"},
        {"notranslation.exe", "041604B0", "FileVersion", "1.2.3.4"},
        {"nofixedblock.exe", "041604B0", "FileVersion", ""},
        {"noresource.exe", "041604B0", "FileVersion", ""},
        {"missing.exe", "041604B0", "FileVersion", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " " + c.Translation + " " + c.Key);
        TVersionInfo info(VersionFixture(c.File));
        EXPECT_EQ(info.GetString(c.Key, std::string(c.Translation)), c.Expected);
    }
}

TEST(VersionInfo, TranslationListGivesLanguagesAndCharsets) {
    TVersionInfo info(VersionFixture("full.exe"));
    ASSERT_EQ(info.TranslationCount(), 2);
    EXPECT_EQ(info.GetLanguage(0), 0x0416);
    EXPECT_EQ(info.GetCharset(0), 1200);
    EXPECT_EQ(info.GetLanguage(1), 0x0409);
    EXPECT_EQ(info.GetCharset(1), 1200);
    EXPECT_EQ(info.GetString("FileDescription", 0), "Monitor de informações");
    EXPECT_EQ(info.GetString("FileDescription", 1), "Information monitor");
    EXPECT_EQ(info.GetString("FileDescription", std::uint16_t{0x0409}, std::uint16_t{1200}),
              "Information monitor");
    EXPECT_EQ(info.GetString("FileDescription", std::uint16_t{0x0416}, std::uint16_t{0x04B0}),
              "Monitor de informações");
    EXPECT_EQ(info.GetLanguageName(0).rfind("Portuguese", 0), 0u) << info.GetLanguageName(0);
    EXPECT_EQ(info.GetLanguageName(1).rfind("English", 0), 0u) << info.GetLanguageName(1);
}

TEST(VersionInfo, TranslationIndexOutsideTheListRaises) {
    TVersionInfo full(VersionFixture("full.exe"));
    TVersionInfo noTranslation(VersionFixture("notranslation.exe"));
    TVersionInfo missing(VersionFixture("missing.exe"));

    EXPECT_EQ(ListErrorOf([&] { noTranslation.GetString("FileVersion", 0); }),
              "List index out of bounds (0)");
    EXPECT_EQ(ListErrorOf([&] { missing.GetString("FileVersion", 0); }), "List index out of bounds (0)");
    EXPECT_EQ(ListErrorOf([&] { full.GetString("FileVersion", 2); }), "List index out of bounds (2)");
    EXPECT_EQ(ListErrorOf([&] { full.GetLanguage(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ListErrorOf([&] { full.GetCharset(2); }), "List index out of bounds (2)");
    EXPECT_EQ(ListErrorOf([&] { full.GetLanguageName(3); }), "List index out of bounds (3)");
    EXPECT_EQ(ListErrorOf([&] { missing.GetLanguage(0); }), "List index out of bounds (0)");
}

TEST(VersionInfo, DamagedProgramsNeverReadOutsideTheFile) {
    // Cuts and single-byte corruptions of a real program must be read without a fault (the
    // sanitizers watch); a cut before the end of the version resource loses it.
    const std::string original = testsupport::ReadFile(VersionFixture("full.exe"));
    ASSERT_GT(original.size(), 1024u);
    const std::size_t resource = original.find("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0"s);
    ASSERT_NE(resource, std::string::npos);
    // The block's length word sits 6 bytes before its key.
    const std::size_t resourceEnd = resource - 6 + static_cast<unsigned char>(original[resource - 6]) +
                                    256 * static_cast<unsigned char>(original[resource - 5]);
    testsupport::TTempFolder folder;

    for (std::size_t length = 0; length < original.size();
         length += (length + 0x100 < resource || length > resourceEnd ? 97 : 2)) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string path = folder / "cut.exe";
        testsupport::WriteFile(path, original.substr(0, length));
        TVersionInfo info(path);
        if (length < resourceEnd) {
            EXPECT_FALSE(info.Valid());
        }
        if (info.Valid()) {
            info.GetString("FileDescription", std::string("041604B0"));
        }
    }

    const std::string path = folder / "damaged.exe";
    for (std::size_t at = 0; at < original.size(); ++at) {
        // The headers and the resource tree with its data; code and padding are not read.
        if (at >= 0x200 && (at + 0x100 < resource || at >= resourceEnd))
            continue;
        std::string damaged = original;
        damaged[at] = static_cast<char>(~damaged[at]);
        testsupport::WriteFile(path, damaged);
        TVersionInfo info(path);
        for (int i = 0; i < info.TranslationCount(); ++i)
            info.GetString("FileDescription", i);
        info.GetString("ProductName", std::string("041604B0"));
    }
}

TEST(VersionInfo, DeclaredSizesAreBoundByTheFile) {
    // A program whose resource directory declares a huge version resource (and a section to
    // hold it) must not make the reader allocate what the file never had.
    std::string bytes = testsupport::ReadFile(VersionFixture("full.exe"));
    const std::size_t resource = bytes.find("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0"s) - 6;
    auto u32 = [&](std::size_t AAt) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[AAt])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[AAt + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[AAt + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[AAt + 3])) << 24;
    };
    auto put32 = [&](std::size_t AAt, std::uint32_t AValue) {
        for (int i = 0; i < 4; ++i)
            bytes[AAt + i] = static_cast<char>(AValue >> (8 * i));
    };
    // The section holding the resource, and the data entry that points at it.
    const std::size_t pe = u32(0x3C);
    const std::size_t sectionCount = static_cast<unsigned char>(bytes[pe + 6]);
    const std::size_t table = pe + 24 + static_cast<unsigned char>(bytes[pe + 20]);
    std::size_t section = 0;
    for (std::size_t i = 0; i < sectionCount && !section; ++i) {
        std::size_t at = table + 40 * i;
        if (resource >= u32(at + 20) && resource < u32(at + 20) + u32(at + 16))
            section = at;
    }
    ASSERT_NE(section, 0u);
    const std::uint32_t rva = static_cast<std::uint32_t>(resource - u32(section + 20) + u32(section + 12));
    std::size_t entry = 0;
    for (std::size_t at = u32(section + 20); at + 8 <= bytes.size() && !entry; at += 4)
        if (u32(at) == rva)
            entry = at;
    ASSERT_NE(entry, 0u) << "the data entry of the version resource";
    constexpr std::uint32_t declared = 256u << 20;
    put32(entry + 4, declared);
    put32(section + 16, declared + 0x1000); // its raw size
    put32(section + 8, declared + 0x1000);  // its virtual size
    testsupport::TTempFolder folder;
    const std::string crafted = folder / "crafted.exe";
    testsupport::WriteFile(crafted, bytes);
    ASSERT_LT(bytes.size(), 16384u);

    const std::uint64_t before = platform::PeakMemoryUse();
    TVersionInfo info(crafted);
    const std::uint64_t growth = platform::PeakMemoryUse() - before;
    EXPECT_LT(growth, 64u << 20) << "the reader allocated what the file declares";
    EXPECT_FALSE(info.Valid()) << "a resource declared past the end of the file is malformed";
    EXPECT_EQ(ReadFileVersion(crafted), 0u);
}

TEST(VersionInfo, RunningProgramKnowsTheSuiteVersion) {
    EXPECT_EQ(platform::RunningProgramVersion(), VANTEO_VERSION_PACKED);
}

TEST(VersionInfo, SuiteProgramCarriesItsNameAndVersion) {
    const std::string watchwell = VANTEO_WATCHWELL_EXE;
    if (watchwell.empty())
        GTEST_SKIP() << "this build's programs carry their version compiled in";
    TVersionInfo info(watchwell);
    ASSERT_TRUE(info.Valid());
    EXPECT_EQ(info.FileVersion(), VANTEO_VERSION_PACKED);
    EXPECT_EQ(info.ProductVersion(), VANTEO_VERSION_PACKED);
    EXPECT_EQ(ReadFileVersion(watchwell), VANTEO_VERSION_PACKED);
    ASSERT_EQ(info.TranslationCount(), 1);
    EXPECT_EQ(info.GetString("FileDescription", 0), "Tankora® Vanteo - Watchwell (Monitor de informações)");
    EXPECT_EQ(info.GetString("FileVersion", 0), FormatVersion(VANTEO_VERSION_PACKED));
    EXPECT_EQ(info.GetString("ProductName", 0), "Tankora® Vanteo");
    EXPECT_EQ(info.GetString("LegalCopyright", 0), "© Tankora. Todos os direitos reservados.");
}
