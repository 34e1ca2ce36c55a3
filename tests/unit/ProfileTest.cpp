// The ini reader and writer against the Windows profile semantics the configuration
// relies on. In the Windows build every reading case is also put to the system's own
// profile API, which must give the same answer.
#include "platform/Profile.h"
#include "TestSupport.h"
#include "platform/Exception.h"
#include "platform/System.h"
#include "platform/SystemProfile.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::TIniFile;
using testsupport::TTempFolder;
using testsupport::WriteFile;

namespace {

const std::string KLongValue(3000, 'x');

// One file holding the tricky cases; each reading case below names its section and key.
const std::string KTricky = "; a comment line\r\n"
                            "orphan=before any section\r\n"
                            "[General]\r\n"
                            "  Name1 =  value one  \r\n"
                            "quoted=\"in quotes\"\r\n"
                            "single='in single quotes'\r\n"
                            "mixed=\"not matching'\r\n"
                            "lonequote=\"\r\n"
                            "emptyquotes=\"\"\r\n"
                            "inner=a \"b\" c\r\n"
                            "name1=second occurrence\r\n"
                            "equals=a=b=c\r\n"
                            "blank=\r\n"
                            "\ttabbed\t=\ttabs\t\r\n"
                            ";commented=no\r\n"
                            "accent=S\xE3o Jo\xE3o\r\n"
                            "\r\n"
                            "[ Spaced ]\r\n"
                            "k=spaced section\r\n"
                            "[general]\r\n"
                            "late=in a second section of the same name\r\n"
                            "name1=third occurrence\r\n"
                            "[Long]\r\n"
                            "long=" +
                            KLongValue +
                            "\r\n"
                            "[Unix]\n"
                            "lf=line feed only\n"
                            "[Last]\r\n"
                            "nonewline=end";

struct TReadCase {
    const char* Section;
    const char* Key;
    std::string Expected;
};

const TReadCase KReadCases[] = {
    {"General", "Name1", "value one"},
    {"GENERAL", "NAME1", "value one"},
    {" General ", " Name1 ", "value one"},
    {"General", "quoted", "in quotes"},
    {"General", "single", "in single quotes"},
    {"General", "mixed", "\"not matching'"},
    {"General", "lonequote", "\""},
    {"General", "emptyquotes", ""},
    {"General", "inner", "a \"b\" c"},
    {"General", "equals", "a=b=c"},
    {"General", "blank", ""},
    {"General", "tabbed", "tabs"},
    {"General", "accent", "S\xC3\xA3o Jo\xC3\xA3o"},
    {"General", "late", "<default>"},
    {"General", "missing", "<default>"},
    {"General", ";commented", "no"},
    {"Spaced", "k", "spaced section"},
    {"Missing", "k", "<default>"},
    {"Long", "long", std::string(2047, 'x')},
    {"Unix", "lf", "line feed only"},
    {"Last", "nonewline", "end"},
    {"", "orphan", "before any section"},
};

class ProfileTest : public testing::Test {
protected:
    std::string Write(const std::string& AContent) {
        std::string path = FFolder / "test.ini";
        WriteFile(path, AContent);
        return path;
    }
    TTempFolder FFolder;
};

TEST_F(ProfileTest, ReadsValuesWithTheProfileRules) {
    std::string path = Write(KTricky);
    TIniFile ini(path);
    for (const TReadCase& c : KReadCases) {
        SCOPED_TRACE(std::string("[") + c.Section + "] " + c.Key);
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected);
        if (platform::SystemProfileAvailable()) {
            // The system reads the file in its ANSI code page and answers UTF-8 through
            // the wide API, like our reader.
            EXPECT_EQ(platform::SystemProfileString(path, c.Section, c.Key, "<default>"), c.Expected)
                << "the system's profile API disagrees";
        }
    }
}

TEST_F(ProfileTest, ReadsOddlyShapedFiles) {
    struct TCase {
        const char* Name;
        std::string Content;
        const char* Section;
        const char* Key;
        std::string Expected;
    };
    const TCase cases[] = {
        {"empty file", "", "S", "k", "<default>"},
        {"header only, no line end", "[S]", "S", "k", "<default>"},
        {"text after the header", "[S] ; note\r\nk=v\r\n", "S", "k", "v"},
        {"header without its bracket", "[S\r\nk=v\r\n", "S", "k", "<default>"},
        {"last bracket closes the name", "[a]b]\r\nk=v\r\n", "a]b", "k", "v"},
        {"line without equals sign", "[S]\r\n  k  \r\n", "S", "k", "<default>"},
        {"end-of-file mark after the value", "[S]\r\nk=v\x1A\r\n", "S", "k", "v"},
        {"quotes keep inner blanks", "[S]\r\nk=\"  padded  \"\r\n", "S", "k", "  padded  "},
        {"blanks outside the quotes", "[S]\r\nk= 'x' \r\n", "S", "k", "x"},
        {"empty key name", "[S]\r\n=v\r\nk=w\r\n", "S", "k", "w"},
        {"blank lines and comments between", "[S]\r\n\r\n; c\r\n\r\nk=v\r\n", "S", "k", "v"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path = Write(c.Content);
        EXPECT_EQ(TIniFile(path).ReadString(c.Section, c.Key, "<default>"), c.Expected);
        if (platform::SystemProfileAvailable()) {
            EXPECT_EQ(platform::SystemProfileString(path, c.Section, c.Key, "<default>"), c.Expected)
                << "the system's profile API disagrees";
        }
    }
}

TEST_F(ProfileTest, ListsKeyNamesInFileOrder) {
    std::string path = Write(KTricky);
    TIniFile ini(path);
    const std::vector<std::string> expected = {"Name1",     "quoted",      "single", "mixed",
                                               "lonequote", "emptyquotes", "inner",  "name1",
                                               "equals",    "blank",       "tabbed", "accent"};
    EXPECT_EQ(ini.ReadSection("general"), expected);
    EXPECT_TRUE(ini.ReadSection("Missing").empty());
    if (platform::SystemProfileAvailable()) {
        EXPECT_EQ(platform::SystemProfileKeys(path, "general"), expected);
    }
}

TEST_F(ProfileTest, LinesWithoutEqualsSignOrNameAreNotKeys) {
    // A stray line in [BDados] must not become a database.
    std::string path = Write("[BDados]\r\nA=a:x\r\nstray line\r\nB=b:y\r\n;C=c:z\r\n");
    const std::vector<std::string> expected = {"A", "B"};
    EXPECT_EQ(TIniFile(path).ReadSection("BDados"), expected);
    if (platform::SystemProfileAvailable()) {
        EXPECT_EQ(platform::SystemProfileKeys(path, "BDados"), expected)
            << "the system's profile API disagrees";
    }
    // An empty name is no key either. (The system answers it as an empty entry, which ends
    // its list of names for every caller: the keys after it are lost there, not here.)
    path = Write("[BDados]\r\nA=a:x\r\n=b:x\r\n  =  \r\nB=b:y\r\n");
    EXPECT_EQ(TIniFile(path).ReadSection("BDados"), expected);
}

TEST_F(ProfileTest, ReadsAndKeepsUtf16Files) {
    auto utf16 = [](const std::string& AText, bool ABigEndian) {
        std::string bytes = ABigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : platform::Utf8ToUtf16(AText)) {
            char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
            bytes += ABigEndian ? high : low;
            bytes += ABigEndian ? low : high;
        }
        return bytes;
    };
    const std::string text = "[BDados]\r\nLoja=srv:C:\\Dados\\S\xC3\xA3o Jo\xC3\xA3o.fdb\r\nOutra=b:y\r\n";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        std::string path = FFolder / (bigEndian ? "be.ini" : "le.ini");
        WriteFile(path, utf16(text, bigEndian));
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("BDados", "Loja", ""), "srv:C:\\Dados\\S\xC3\xA3o Jo\xC3\xA3o.fdb");
        EXPECT_EQ(ini.ReadSection("BDados"), (std::vector<std::string>{"Loja", "Outra"}));
        if (platform::SystemProfileAvailable()) {
            EXPECT_EQ(platform::SystemProfileString(path, "BDados", "Loja", ""),
                      "srv:C:\\Dados\\S\xC3\xA3o Jo\xC3\xA3o.fdb")
                << "the system's profile API disagrees";
        }
        // Written back in the encoding it was read in.
        ini.WriteString("BDados", "Nova", "\xC3\xA9");
        ini.UpdateFile();
        EXPECT_EQ(testsupport::ReadFile(path), utf16("[BDados]\r\nLoja=srv:C:\\Dados\\S\xC3\xA3o "
                                                     "Jo\xC3\xA3o.fdb\r\nOutra=b:y\r\nNova=\xC3\xA9\r\n",
                                                     bigEndian));
    }
}

TEST_F(ProfileTest, AFileBeingRewrittenIsReadOnceItCanBe) {
    // Unreadable at first (a folder in its place), readable a moment later: the reader tries
    // again before it gives up, and gives up after about a second.
    std::string path = FFolder / "busy.ini";
    std::filesystem::create_directories(testsupport::FromUtf8(path));
    std::vector<std::uint32_t> pauses;
    platform::SetSleepHandler([&](std::uint32_t AMilliseconds) {
        pauses.push_back(AMilliseconds);
        if (pauses.size() == 3) {
            std::filesystem::remove(testsupport::FromUtf8(path));
            WriteFile(path, "[S]\r\nk=v\r\n");
        }
    });
    EXPECT_EQ(TIniFile(path).ReadString("S", "k", ""), "v");
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{100, 100, 100}));

    pauses.clear();
    std::string folder = FFolder / "folder.ini";
    std::filesystem::create_directories(testsupport::FromUtf8(folder));
    EXPECT_THROW(TIniFile{folder}, platform::EInOutError);
    platform::SetSleepHandler(nullptr);
    EXPECT_EQ(pauses, std::vector<std::uint32_t>(9, 100));
}

TEST_F(ProfileTest, MissingFileReadsAsEmpty) {
    TIniFile ini(FFolder / "absent.ini");
    EXPECT_FALSE(ini.Existed());
    EXPECT_EQ(ini.ReadString("A", "B", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("A", "B", 7), 7);
    EXPECT_TRUE(ini.ReadSection("A").empty());
}

TEST_F(ProfileTest, UnreadableFileIsAnError) {
    // A folder in the place of the file cannot be read as one.
    std::string path = FFolder / "folder.ini";
    std::filesystem::create_directories(testsupport::FromUtf8(path));
    EXPECT_THROW(TIniFile{path}, platform::EInOutError);
}

TEST_F(ProfileTest, AFileLargerThanASettingsFileIsAnErrorAtOnce) {
    // Millions of empty lines once took gigabytes to hold; a settings file is a few kilobytes.
    std::string path = Write("[S]\r\nk=v\r\n" + std::string(TIniFile::KMaxFileSize, '\n'));
    std::vector<std::uint32_t> pauses;
    platform::SetSleepHandler([&](std::uint32_t AMilliseconds) { pauses.push_back(AMilliseconds); });
    try {
        TIniFile ini(path);
        ADD_FAILURE() << "expected an error";
    } catch (const platform::EInOutError& E) {
        EXPECT_EQ(std::string(E.what()), "Unable to read " + path + ": larger than 1048576 bytes");
    }
    platform::SetSleepHandler(nullptr);
    EXPECT_TRUE(pauses.empty()) << "not tried again";
    // The largest file still read.
    path = Write("[S]\r\nk=v\r\n" + std::string(TIniFile::KMaxFileSize - 10, '\n'));
    EXPECT_EQ(TIniFile(path).ReadString("S", "k", ""), "v");
}

TEST(ProfileIntegerTest, ReadsDecimalAndHexadecimalWithin32Bits) {
    struct TCase {
        const char* Text;
        std::optional<std::int32_t> Value;
    };
    const TCase cases[] = {
        {"0", 0},
        {"600000", 600000},
        {"-5", -5},
        {"+12", 12},
        {"0x927C0", 600000},
        {"0X927c0", 600000},
        {"$927C0", 600000},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"0x7FFFFFFF", 2147483647},
        {"2147483648", std::nullopt},
        {"999999999999", std::nullopt},
        {"0x100000000", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"x10", std::nullopt},
        {" 5", std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(platform::ParseProfileInteger(c.Text), c.Value);
    }
}

TEST_F(ProfileTest, ReadsIntegersAndBooleansThroughTheTrimmedValue) {
    TIniFile ini(Write("[S]\r\nhex = 0x10 \r\nbad=ten\r\nyes=2\r\nno=0\r\nquoted=\"42\"\r\n"));
    EXPECT_EQ(ini.ReadInteger("S", "hex", -1), 16);
    EXPECT_EQ(ini.ReadInteger("S", "bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "quoted", -1), 42);
    EXPECT_TRUE(ini.ReadBool("S", "yes", false));
    EXPECT_FALSE(ini.ReadBool("S", "no", true));
    EXPECT_FALSE(ini.ReadBool("S", "bad", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST_F(ProfileTest, WritesKeysKeepingTheRestOfTheFile) {
    std::string path = Write("; keep me\r\n[A]\r\nx = 1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    TIniFile ini(path);
    ini.WriteString("a", "X", "10");  // the first occurrence is replaced in place
    ini.WriteString("A", "new", "n"); // added after the section's last key
    ini.WriteInteger("C", "k", -4);   // a new section goes at the end
    ini.UpdateFile();
    EXPECT_EQ(testsupport::ReadFile(path),
              "; keep me\r\n[A]\r\nX=10\r\ny=2\r\nnew=n\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nk=-4\r\n");
    TIniFile reread(path);
    EXPECT_EQ(reread.ReadString("A", "x", ""), "10");
    EXPECT_EQ(reread.ReadInteger("C", "K", 0), -4);
}

TEST_F(ProfileTest, EraseSectionRemovesEveryOccurrence) {
    std::string path = Write("[A]\r\nx=1\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n");
    TIniFile ini(path);
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("A"));
    ini.WriteString("A", "w", "4");
    EXPECT_EQ(ini.Text(), "[B]\r\ny=2\r\n\r\n[A]\r\nw=4\r\n");
}

TEST_F(ProfileTest, DeleteKeyRemovesTheKeyFromEverySectionOfThatName) {
    // A later section of the same name must not surface its own value once the first is gone.
    std::string path =
        Write("[D]\r\nu=first\r\n[B]\r\ny=2\r\n[d]\r\nu=second\r\nkeep=1\r\n[D]\r\n; note\r\nU=third\r\n");
    TIniFile ini(path);
    ini.DeleteKey("D", "u");
    EXPECT_EQ(ini.ReadString("D", "u", "none"), "none");
    EXPECT_EQ(ini.Text(), "[B]\r\ny=2\r\n[d]\r\nkeep=1\r\n[D]\r\n; note\r\n");
}

TEST_F(ProfileTest, KeepsTheAnsiCodePageAndTheUtf8Mark) {
    // Every byte of the code page comes back as it was, also the five it leaves unassigned.
    std::string ansi = Write("[S]\r\nk=old\r\nkept=\x80\x81\x8D\x8F\x90\x9D\xFF\r\n");
    TIniFile ini(ansi);
    ini.WriteString("S", "k", "S\xC3\xA3o");
    ini.UpdateFile();
    EXPECT_EQ(testsupport::ReadFile(ansi), "[S]\r\nk=S\xE3o\r\nkept=\x80\x81\x8D\x8F\x90\x9D\xFF\r\n");

    std::string utf8 = FFolder / "utf8.ini";
    WriteFile(utf8, "\xEF\xBB\xBF[S]\r\nk=S\xC3\xA3o\r\n");
    TIniFile marked(utf8);
    EXPECT_EQ(marked.ReadString("S", "k", ""), "S\xC3\xA3o");
    marked.WriteString("S", "j", "\xC3\xA9");
    marked.UpdateFile();
    EXPECT_EQ(testsupport::ReadFile(utf8), "\xEF\xBB\xBF[S]\r\nk=S\xC3\xA3o\r\nj=\xC3\xA9\r\n");
}

TEST_F(ProfileTest, ALineBreakOrNulInANameOrValueIsRefusedAndChangesNothing) {
    // Written raw, such a text would end its line and add sections or keys of its own.
    const std::string before = "[PROXY]\r\nUsername=ana\r\n";
    const std::string path = Write(before);
    struct TCase {
        std::string Section, Key, Value;
    };
    const TCase cases[] = {
        {"PROXY", "Username", "bob\r\n[UPDATE]\r\nAllowUnsigned=1"},
        {"PROXY", "Username", "bob\nAllowUnsigned=1"},
        {"PROXY", "Username", "bob\rx"},
        {"PROXY", "Username", std::string("bob\0x", 5)},
        {"PROXY", "User\r\nname", "bob"},
        {"PROXY", std::string("User\0name", 9), "bob"},
        {"PROXY]\r\n[UPDATE", "AllowUnsigned", "1"},
        {std::string("PRO\0XY", 6), "Username", "bob"},
    };
    for (const TCase& c : cases) {
        TIniFile ini(path);
        try {
            ini.WriteString(c.Section, c.Key, c.Value);
            ADD_FAILURE() << "accepted: " << testing::PrintToString(c.Section + "|" + c.Key + "|" + c.Value);
        } catch (const platform::EInOutError& E) {
            EXPECT_EQ(std::string(E.what()).find("Unable to write to " + path + ": "), 0u) << E.what();
        }
        EXPECT_EQ(ini.Text(), before);
        ini.UpdateFile();
        EXPECT_EQ(testsupport::ReadFile(path), before);
    }
}

TEST_F(ProfileTest, FailedUpdateLeavesTheFileAsItWas) {
    // The file's folder does not exist: nothing can be written there.
    TIniFile ini(FFolder / "nowhere/test.ini");
    ini.WriteString("S", "k", "v");
    try {
        ini.UpdateFile();
        FAIL() << "expected an error";
    } catch (const platform::EInOutError& E) {
        EXPECT_EQ(std::string(E.what()), "Unable to write to " + (FFolder / "nowhere/test.ini"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(FFolder.Path()));
}

} // namespace
