// Installation paths, system queries and the move that puts a staged executable in place.
#include "TestSupport.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace Vanteo;
using testsupport::ReadFile;
using testsupport::TTempFolder;
using testsupport::WriteFile;

namespace {

const std::string S(1, platform::PathDelim);

class UtilsTest : public testing::Test {
protected:
    void SetUp() override {
        FRoot = FFolder / "Suite";
        platform::SetExecutablePathOverride(FRoot + S + "app" + S + "Renewguard.exe");
        SetWindowsFolderOverride(FFolder / "Windows");
    }
    void TearDown() override {
        platform::SetExecutablePathOverride("");
        SetWindowsFolderOverride(std::nullopt);
    }
    // The names of the files in a folder, to see that nothing was left behind.
    static std::vector<std::string> FileNames(const std::string& AFolder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(testsupport::FromUtf8(AFolder)))
            names.push_back(testsupport::Utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    TTempFolder FFolder;
    std::string FRoot;
};

TEST_F(UtilsTest, DerivesFoldersFromTheExecutable) {
    EXPECT_EQ(ExecutableFolder(), FRoot + S + "app" + S);
    EXPECT_EQ(ConfigFolder(), FRoot + S + "app" + S);
    EXPECT_EQ(SuiteIniPath(), FRoot + S + "app" + S + "Vanteo.ini");
    EXPECT_EQ(PathInExecutableFolder("Steerwell.exe"), FRoot + S + "app" + S + "Steerwell.exe");
    EXPECT_EQ(InstallationRoot(), FRoot + S);
    EXPECT_EQ(DownloadsFolder(), FRoot + S + "downloads" + S);
    EXPECT_EQ(DownloadsBinFolder(), FRoot + S + "downloads" + S + "bin" + S);
    EXPECT_EQ(PathInDownloadsBin("Renewell.exe"), FRoot + S + "downloads" + S + "bin" + S + "Renewell.exe");
}

TEST_F(UtilsTest, CombinePathTakesOnlyTheFileNameOfItsSecondArgument) {
    std::string app = FRoot + S + "app";
    EXPECT_EQ(CombinePath(app, "D:" + S + "outro" + S + "Steerwell.exe"), app + S + "Steerwell.exe");
    EXPECT_EQ(CombinePath(app + S, "Steerwell.exe"), app + S + "Steerwell.exe");
    // The folder is expanded: "." and ".." go.
    EXPECT_EQ(CombinePath(FRoot + S + "x" + S + ".." + S + "." + S + "app", "a.txt"), app + S + "a.txt");
    EXPECT_EQ(ExtractFileName("Renewell.exe"), "Renewell.exe");
}

TEST_F(UtilsTest, FindsThePointOfSaleInstallationThroughTheWindowsFolder) {
    std::string pos = FFolder / "Sistema";
    struct TCase {
        const char* Name;
        std::optional<std::string> TKWin; // no file when empty
        std::string Folder;
    };
    const TCase cases[] = {
        {"blanks around the value", "[Instalacao]\r\nDiretorio=  " + pos + "  \r\n", pos + S},
        {"value ending with a separator", "[INSTALACAO]\r\ndiretorio=" + pos + S + "\r\n", pos + S},
        {"no file", std::nullopt, ""},
        {"no key", "[Instalacao]\r\nOutro=x\r\n", ""},
        {"blank value", "[Instalacao]\r\nDiretorio=   \r\n", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string ini = FFolder / "Windows/TKWin.ini";
        std::filesystem::remove(testsupport::FromUtf8(ini));
        if (c.TKWin)
            WriteFile(ini, *c.TKWin);
        EXPECT_EQ(PosInstallFolder(), c.Folder);
        if (c.Folder.empty()) {
            EXPECT_EQ(PosIniPath(), "");
            EXPECT_EQ(PosBinFolder(), "");
            // Just the file name, relative to the current folder.
            EXPECT_EQ(PathInPosBin("fbclient.dll"), "fbclient.dll");
        } else {
            EXPECT_EQ(PosIniPath(), c.Folder + "config" + S + "TKWin.ini");
            EXPECT_EQ(PosBinFolder(), c.Folder + "bin" + S);
            EXPECT_EQ(PathInPosBin("x" + S + "fbclient.dll"), c.Folder + "bin" + S + "fbclient.dll");
        }
    }
}

TEST(SystemQueriesTest, AnswerForThisComputer) {
    std::string windows = platform::WindowsFolder();
    ASSERT_FALSE(windows.empty());
    EXPECT_NE(windows.back(), platform::PathDelim);
    std::string name = ComputerName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(ResolveHostIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHostIPv6("::1"), "::1");
    EXPECT_THROW(ResolveHostIPv4("no-such-host.invalid"), platform::EOSError);
    EXPECT_TRUE(IsLocalAddress("127.0.0.1"));
    EXPECT_FALSE(IsLocalAddress("192.0.2.77"));
    EXPECT_FALSE(IsLocalAddress(""));
}

class MoveFileTest : public UtilsTest {
protected:
    void SetUp() override {
        UtilsTest::SetUp();
        FSource = FFolder / "downloads/Renewell.exe";
        FDestination = FFolder / "app/Renewell.exe";
        WriteFile(FSource, "new version");
        WriteFile(FDestination, "old version");
    }
    std::string ErrorOf(const std::string& ASource, const std::string& ADestination) {
        try {
            MoveFileWithRetries(ASource, ADestination);
        } catch (const platform::Exception& E) {
            return E.what();
        }
        return "no error";
    }
    std::string FSource;
    std::string FDestination;
};

TEST_F(MoveFileTest, ReplacesTheDestinationAndRemovesTheSource) {
    MoveFileWithRetries(FSource, FDestination);
    EXPECT_EQ(ReadFile(FDestination), "new version");
    EXPECT_FALSE(platform::FileExists(FSource));
    EXPECT_EQ(FileNames(FFolder / "app"), std::vector<std::string>{"Renewell.exe"});
}

TEST_F(MoveFileTest, CopiesAtOnceWhenThereIsNoDestination) {
    std::filesystem::remove(testsupport::FromUtf8(FDestination));
    MoveFileWithRetries(FSource, FDestination);
    EXPECT_EQ(ReadFile(FDestination), "new version");
    EXPECT_FALSE(platform::FileExists(FSource));
}

TEST_F(MoveFileTest, MissingSourceChangesNothing) {
    std::string missing = FFolder / "downloads/Outro.exe";
    EXPECT_EQ(ErrorOf(missing, FDestination), "Erro na cópia - o arquivo origem " + missing + " não existe.");
    EXPECT_EQ(ReadFile(FDestination), "old version");
}

TEST_F(MoveFileTest, DestinationThatCannotBeWrittenToKeepsEverything) {
    // No folder to copy into.
    std::string nowhere = FFolder / "absent/Renewell.exe";
    EXPECT_EQ(ErrorOf(FSource, nowhere),
              "Erro na cópia - não foi possível copiar " + FSource + " para " + nowhere + ".");
    EXPECT_EQ(ReadFile(FSource), "new version");

    // A folder in the destination's place cannot be replaced by a file.
    std::string folder = FFolder / "app/Folder.exe";
    std::filesystem::create_directories(testsupport::FromUtf8(folder));
    EXPECT_EQ(ErrorOf(FSource, folder),
              "Erro na cópia - o arquivo destino " + folder + " não pode ser deletado.");
    EXPECT_TRUE(platform::DirectoryExists(folder));
    EXPECT_EQ(ReadFile(FSource), "new version");
    EXPECT_EQ(FileNames(FFolder / "app"), (std::vector<std::string>{"Folder.exe", "Renewell.exe"}));
}

TEST_F(MoveFileTest, SourceThatCannotBeDeletedStaysBesideTheNewCopy) {
    for (auto kind : {platform::TFileHold::TKind::Locked, platform::TFileHold::TKind::ReadOnly}) {
        SCOPED_TRACE(kind == platform::TFileHold::TKind::Locked ? "locked" : "read-only");
        WriteFile(FSource, "new version");
        WriteFile(FDestination, "old version");
        std::string error;
        {
            platform::TFileHold hold(FSource, kind);
            if (!hold.Active())
                GTEST_SKIP() << "this system cannot keep a file from being deleted";
            error = ErrorOf(FSource, FDestination);
        }
        EXPECT_EQ(error, "Erro na cópia - o arquivo origem " + FSource + " não pode ser deletado.");
        EXPECT_EQ(ReadFile(FDestination), "new version");
        EXPECT_EQ(ReadFile(FSource), "new version");
        EXPECT_EQ(FileNames(FFolder / "app"), std::vector<std::string>{"Renewell.exe"});
    }
}

} // namespace
