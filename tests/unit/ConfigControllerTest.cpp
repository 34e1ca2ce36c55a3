// Loading and saving the configuration files, the host distance of a database, and the
// support switch that shows the configuration.
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Core.Connection.h"
#include "Vanteo.Utils.Crypt.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FirebirdClient.h"

#include "platform/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Vanteo;
using testsupport::ReadFile;
using testsupport::TTempFolder;
using testsupport::WriteFile;

namespace {

// An installation laid out in a temporary folder: the suite in app/, the point-of-sale
// product in pos/, the Windows folder in windows/.
class ConfigControllerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetExecutablePathOverride(FFolder / "app/Watchwell.exe");
        SetWindowsFolderOverride(FFolder / "windows");
        std::filesystem::create_directories(testsupport::FromUtf8(FFolder / "app"));
    }
    void TearDown() override {
        platform::SetReplaceFileHandler(nullptr);
        platform::SetExecutablePathOverride("");
        SetWindowsFolderOverride(std::nullopt);
        TConfigController::ReleaseInstance();
    }
    void WritePosIni(const std::string& AContent) {
        WriteFile(FFolder / "windows/TKWin.ini", "[Instalacao]\r\nDiretorio=" + (FFolder / "pos") + "\r\n");
        WriteFile(FFolder / "pos/config/TKWin.ini", AContent);
    }
    void WriteSuiteIni(const std::string& AContent) { WriteFile(SuiteIni(), AContent); }
    std::string SuiteIni() { return FFolder / "app/Vanteo.ini"; }
    static std::vector<std::string> Locations(const TConfigEntity& AConfig) {
        std::vector<std::string> locations;
        for (const auto& database : AConfig.Databases())
            locations.push_back(database->Database());
        return locations;
    }

    static std::vector<std::string> FileNamesIn(const std::string& AFolder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(testsupport::FromUtf8(AFolder)))
            names.push_back(testsupport::Utf8(entry.path().filename()));
        return names;
    }

    TTempFolder FFolder;
};

TEST_F(ConfigControllerTest, WithoutTheProductInstallationStillReadsTheSuiteFile) {
    WriteSuiteIni("[GENERAL]\r\nEnvironment=0\r\n");
    auto config = ConfigController().Get();
    EXPECT_EQ(config->TKWinIni, "");
    EXPECT_TRUE(config->Databases().empty());
    EXPECT_EQ(config->DefaultDatabase, "");
    EXPECT_EQ(config->Environment, TEnvironment::Debug);
}

TEST_F(ConfigControllerTest, ReadsDatabasesDefaultFirstWithoutDuplicates) {
    struct TCase {
        const char* Name;
        std::string TKWin;
        std::vector<std::string> Locations;
        std::string Default;
    };
    const TCase cases[] = {
        {"duplicate in another letter case",
         "[BDados]\r\nA=srv:C:\\a.fdb\r\nB=SRV:c:\\A.FDB\r\n",
         {"srv:C:\\a.fdb"},
         ""},
        {"default moves to the front",
         "[BDados]\r\nA=a:x\r\nB=b:x\r\nC=c:x\r\n[BDadosConfig]\r\nBDadosPadrao=b\r\n",
         {"b:x", "a:x", "c:x"},
         "b:x"},
        {"default that duplicates an earlier entry",
         "[BDados]\r\nA=a:x\r\nB=A:X\r\nC=c:x\r\n[BDadosConfig]\r\nBDadosPadrao=B\r\n",
         {"a:x", "c:x"},
         ""},
        {"default naming no key",
         "[BDados]\r\nA=a:x\r\nB=b:x\r\n[BDadosConfig]\r\nBDadosPadrao=Z\r\n",
         {"a:x", "b:x"},
         ""},
        {"empty value and a local path",
         "[BDados]\r\nA=\r\nB=C:\\Dados\\BASE.FDB\r\n",
         {":", "LOCALHOST:C:\\Dados\\BASE.FDB"},
         ""},
        {"no BDados section", "[Outro]\r\nA=a:x\r\n", {}, ""},
        {"a stray line and an empty name are no databases",
         "[BDados]\r\nA=a:x\r\nstray line\r\n=b:x\r\n",
         {"a:x"},
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WritePosIni(c.TKWin);
        auto config = ConfigController().Get();
        EXPECT_EQ(config->TKWinIni, FFolder / "pos/config/TKWin.ini");
        EXPECT_EQ(Locations(*config), c.Locations);
        EXPECT_EQ(config->DefaultDatabase, c.Default);
        for (const auto& database : config->Databases())
            EXPECT_EQ(database->GetOwner(), config.get());
    }
}

TEST_F(ConfigControllerTest, MissingSuiteFileGivesReleaseDefaults) {
    auto config = ConfigController().Get();
    EXPECT_EQ(config->Environment, TEnvironment::Release);
    EXPECT_FALSE(config->Proxy().Active);
    EXPECT_EQ(config->Proxy().Address, "");
    EXPECT_EQ(config->Proxy().Port, 0);
    EXPECT_EQ(config->Proxy().Password, "");
    EXPECT_EQ(config->Log().Levelling, Logger::TLevelling::Default);
    EXPECT_TRUE(config->Log().CustomLevels.Empty());
    EXPECT_FALSE(config->Log().UseUTC);
    EXPECT_EQ(config->Log().KeepDays, 30);
    EXPECT_EQ(config->Credentials().Username, "SYSDBA");
    EXPECT_EQ(config->Credentials().Password, "quietfer");
    EXPECT_EQ(config->Credentials().AdminPassword, "quietfern");
    const std::map<std::string, std::uint32_t> expected = {
        {"DOWNLOAD_PROGRAM", 1800000},
        {"DOWNLOAD_DATA", 1800000},
        {"INSTALL_PROGRAM", 1800000},
        {"UPDATE_TKWIN", 1800000},
        {"UPDATE_CARTAO", 1800000},
        {"UPDATE_IBPT", 1800000},
        {"UPDATE_TANKORA", 60000}, // its default 300 is below the minimum
        {"UPDATE_BENEFICIOS", 86400000},
        {"UPLOAD_DATA", 600000},
        {"APPLY_PATCH", 1800000},
        {"SAVE_BCWIN", 1800000},
        {"IPP_INTEGRACAO", 10800000},
        {"IPP_ENVIAR_ESTOQUE_IPIRANGA", 10800000},
        {"IPP_ENVIAR_COMPRAS_IPIRANGA", 10800000},
        {"IPP_ENVIAR_FUNCIONARIOS_IPIRANGA", 10800000},
        {"IPP_ENVIAR_VENDAS_IPIRANGA", 900000}, // 300000 raised to the Release minimum
        {"IPP_ATUALIZAR_STATUS", 900000},
        {"UPDATE_ALIQUOTAS_COMBUSTIVEIS_MONOFASICOS", 1800000},
    };
    ASSERT_EQ(KTimerSettings.size(), expected.size());
    for (const TTimerSetting& setting : KTimerSettings)
        EXPECT_EQ(config->Timers().*setting.Field, expected.at(setting.Key)) << setting.Key;
    EXPECT_EQ(config->Timers().UploadDataInterval, 600000u);
    EXPECT_EQ(config->Timers().InstallProgramInterval, 1800000u);
    EXPECT_EQ(config->Timers().UpdateRizoruJson, 0u);
}

TEST_F(ConfigControllerTest, BringsIntervalsIntoTheLimitsOfTheEnvironment) {
    struct TCase {
        int Environment;
        const char* Key;
        const char* Value;
        std::uint32_t TTimersConfigEntity::*Field;
        std::uint32_t Expected;
    };
    const auto upload = &TTimersConfigEntity::UploadDataInterval;
    const auto install = &TTimersConfigEntity::InstallProgramInterval;
    const TCase cases[] = {
        {0, "INSTALL_PROGRAM", "120000", install, 120000},
        {1, "INSTALL_PROGRAM", "120000", install, 900000},
        {0, "INSTALL_PROGRAM", "59999", install, 60000},
        {1, "INSTALL_PROGRAM", "86400001", install, 86400000},
        {0, "UPLOAD_DATA", "-5", upload, 60000},
        {1, "UPLOAD_DATA", "-5", upload, 60000},
        {1, "UPLOAD_DATA", "999999999", upload, 86400000},
        {1, "UPLOAD_DATA", "abc", upload, 600000},
        {1, "UPLOAD_DATA", "0x927C0", upload, 600000},
        {0, "UPLOAD_DATA", "$927c0", upload, 600000},
        {0, "UPLOAD_DATA", "0XFFFFFFFF", upload, 60000}, // 32 bits: -1
        {0, "UPLOAD_DATA", "99999999999", upload, 600000},
        {0, "UPLOAD_DATA", "", upload, 600000},
        {0, "UPDATE_TANKORA", "300", &TTimersConfigEntity::UpdateTankora, 60000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "=" + c.Value + " in environment " + std::to_string(c.Environment));
        WriteSuiteIni("[GENERAL]\r\nEnvironment=" + std::to_string(c.Environment) + "\r\n[TIMERS]\r\n" +
                      c.Key + "=" + c.Value + "\r\n");
        auto config = ConfigController().Get();
        EXPECT_EQ((*config).Timers().*c.Field, c.Expected);
    }
}

TEST_F(ConfigControllerTest, ReadsEnvironmentLogAndProxyValuesAsStored) {
    WriteSuiteIni(
        "[general]\r\nenvironment=-1\r\n"
        "[LOG]\r\nLevelling=258\r\nCustomLevels=260\r\nUseUTC=7\r\n"
        "[PROXY]\r\nActive=1\r\nHost= proxy.local \r\nPort=0x1F90\r\nUsername=user\r\nPassword=XYZ\r\n");
    auto config = ConfigController().Get();
    EXPECT_EQ(config->Environment, TEnvironment::Release);
    EXPECT_EQ(config->Log().Levelling, Logger::TLevelling::Custom);
    EXPECT_EQ(config->Log().CustomLevels, Logger::TLevels{Logger::TLevel::Error});
    EXPECT_TRUE(config->Log().UseUTC);
    EXPECT_TRUE(config->Proxy().Active);
    EXPECT_EQ(config->Proxy().Address, "proxy.local");
    EXPECT_EQ(config->Proxy().Port, 8080);
    EXPECT_EQ(config->Proxy().Username, "user");
    EXPECT_EQ(config->Proxy().Password, ""); // not hexadecimal

    // Of an odd-length stored password the last digit is ignored.
    WriteSuiteIni("[PROXY]\r\nPassword=" + Scramble("segredo") + "A\r\n[GENERAL]\r\nEnvironment=2\r\n");
    config = ConfigController().Get();
    EXPECT_EQ(config->Proxy().Password, "segredo");
    EXPECT_EQ(config->Environment, TEnvironment::Release);
    ConfigController().Save(*config);
    EXPECT_NE(ReadFile(SuiteIni()).find("[GENERAL]\r\nEnvironment=1\r\n"), std::string::npos);
}

TEST_F(ConfigControllerTest, KeepDaysIsReadAsStoredAndANegativeValueKeepsEverything) {
    const std::pair<const char*, int> cases[] = {{"", 30},
                                                 {"KeepDays=0\r\n", 0},
                                                 {"KeepDays=7\r\n", 7},
                                                 {"KeepDays=-3\r\n", 0},
                                                 {"KeepDays=many\r\n", 30}};
    for (const auto& [line, expected] : cases) {
        WriteSuiteIni(std::string("[LOG]\r\n") + line);
        EXPECT_EQ(ConfigController().Get()->Log().KeepDays, expected) << line;
    }
}

TEST_F(ConfigControllerTest, SaveWritesTheFourSectionsAndLoadReadsThemBack) {
    WriteSuiteIni("[OTHER]\r\nkeep=me\r\n[PROXY]\r\nUnknown=goes\r\n");
    TConfigEntity config(nullptr);
    config.Environment = TEnvironment::Debug;
    config.Proxy().Active = true;
    config.Proxy().Address = "10.0.0.1";
    config.Proxy().Port = 3128;
    config.Proxy().Username = "proxyuser";
    config.Proxy().Password = "p@ss ção";
    for (const TTimerSetting& setting : KTimerSettings)
        config.Timers().*setting.Field = setting.Minimum[0] + 1;
    config.Log().Levelling = Logger::TLevelling::Switch;
    config.Log().CustomLevels = Logger::TLevels{Logger::TLevel::Critical, Logger::TLevel::Debug};
    config.Log().UseUTC = true;
    config.Log().KeepDays = 14;
    ConfigController().Save(config);

    std::string text = ReadFile(SuiteIni());
    std::string expected = "[OTHER]\r\nkeep=me\r\n[GENERAL]\r\nEnvironment=0\r\n\r\n[PROXY]\r\nActive=1\r\n"
                           "Host=10.0.0.1\r\nPort=3128\r\nUsername=proxyuser\r\nPassword=" +
                           Scramble("p@ss ção") + "\r\n\r\n[TIMERS]\r\n";
    for (const TTimerSetting& setting : KTimerSettings)
        expected += std::string(setting.Key) + "=60001\r\n";
    expected += "\r\n[LOG]\r\nLevelling=1\r\nCustomLevels=130\r\nUseUTC=1\r\nKeepDays=14\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.find("p@ss"), std::string::npos);

    auto loaded = ConfigController().Get();
    EXPECT_EQ(loaded->Environment, TEnvironment::Debug);
    EXPECT_TRUE(loaded->Proxy().Active);
    EXPECT_EQ(loaded->Proxy().Address, "10.0.0.1");
    EXPECT_EQ(loaded->Proxy().Port, 3128);
    EXPECT_EQ(loaded->Proxy().Username, "proxyuser");
    EXPECT_EQ(loaded->Proxy().Password, "p@ss ção");
    for (const TTimerSetting& setting : KTimerSettings)
        EXPECT_EQ(loaded->Timers().*setting.Field, 60001u) << setting.Key;
    EXPECT_EQ(loaded->Log().Levelling, Logger::TLevelling::Switch);
    EXPECT_EQ(loaded->Log().CustomLevels, config.Log().CustomLevels);
    EXPECT_TRUE(loaded->Log().UseUTC);
    EXPECT_EQ(loaded->Log().KeepDays, 14);
}

TEST_F(ConfigControllerTest, SaveChangesOnlyItsOwnKeysOfTheSectionsItShares) {
    const std::string before = "; Vanteo\r\n[DATABASE]\r\n; contas do PDV\r\nServer=fb3\r\nUsername=caixa\r\n"
                               "Timeout = 30\r\n\r\n[UPDATE]\r\nChannel=beta\r\nAllowUnsigned=1\r\n\r\n"
                               "[OTHER]\r\n; kept\r\nkeep=me\r\n";
    WriteSuiteIni(before);
    auto config = ConfigController().Get();
    config->Credentials().Password = "nova";
    config->AllowUnsignedUpdates = false;
    ConfigController().Save(*config);
    std::string text = ReadFile(SuiteIni());
    EXPECT_EQ(text.substr(0, text.find("[GENERAL]")),
              "; Vanteo\r\n[DATABASE]\r\n; contas do PDV\r\nServer=fb3\r\nUsername=caixa\r\nTimeout = 30\r\n"
              "Password=" +
                  Scramble("nova") + "\r\nAdminUsername=SYSDBA\r\nAdminPassword=" + Scramble("quietfern") +
                  "\r\n\r\n[UPDATE]\r\nChannel=beta\r\n\r\n[OTHER]\r\n; kept\r\nkeep=me\r\n\r\n");

    // Back to the built-in accounts: their keys go, the section's others stay.
    config->Credentials() = TCredentialsConfigEntity(config.get());
    ConfigController().Save(*config);
    text = ReadFile(SuiteIni());
    EXPECT_EQ(text.substr(0, text.find("[OTHER]")),
              "; Vanteo\r\n[DATABASE]\r\n; contas do PDV\r\nServer=fb3\r\nTimeout = 30\r\n\r\n"
              "[UPDATE]\r\nChannel=beta\r\n\r\n");
    EXPECT_EQ(ConfigController().Get()->Credentials().Username, "SYSDBA");
}

TEST_F(ConfigControllerTest, SaveRefusesAValueThatWouldAddSectionsOrKeys) {
    const std::string before = "[GENERAL]\r\nEnvironment=0\r\n";
    WriteSuiteIni(before);
    auto config = ConfigController().Get();
    config->Proxy().Username = "bob\r\n[UPDATE]\r\nAllowUnsigned=1";
    EXPECT_THROW(ConfigController().Save(*config), platform::EInOutError);
    EXPECT_EQ(ReadFile(SuiteIni()), before);
    EXPECT_FALSE(ConfigController().Get()->AllowUnsignedUpdates);
    EXPECT_EQ(FileNamesIn(FFolder / "app"), std::vector<std::string>{"Vanteo.ini"});
}

TEST_F(ConfigControllerTest, SaveReplacesTheFileThroughTheSystemsReplacementElseByRenaming) {
    // The system's replacement keeps what belongs to the file rather than to its bytes (on
    // Windows its audit list, alternate streams, compression, creation time), which Wine's does
    // not show; where it fails, the new file is renamed into place as before.
    struct TCase {
        const char* Name;
        bool Existing;
        std::function<bool(const std::string&, const std::string&)> Replace;
    };
    const TCase cases[] = {
        {"replaced by the system", true,
         [](const std::string& ATarget, const std::string& AReplacement) {
             return platform::RenameReplacing(AReplacement, ATarget);
         }},
        {"a replacement that failed and left both files", true,
         [](const std::string&, const std::string&) { return false; }},
        {"a replacement that failed after removing the file", true,
         [](const std::string& ATarget, const std::string&) {
             platform::RemoveFile(ATarget);
             return false;
         }},
        {"no file to replace", false, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::RemoveFile(SuiteIni());
        if (c.Existing)
            WriteSuiteIni("[GENERAL]\r\nEnvironment=1\r\n");
        int calls = 0;
        platform::SetReplaceFileHandler([&](const std::string& ATarget, const std::string& AReplacement) {
            ++calls;
            EXPECT_EQ(ATarget, SuiteIni());
            EXPECT_NE(ReadFile(AReplacement).find("Environment=0"), std::string::npos);
            return c.Replace(ATarget, AReplacement);
        });
        TConfigEntity config(nullptr);
        config.Environment = TEnvironment::Debug;
        ConfigController().Save(config);
        platform::SetReplaceFileHandler(nullptr);
        EXPECT_EQ(calls, c.Existing ? 1 : 0);
        EXPECT_EQ(ConfigController().Get()->Environment, TEnvironment::Debug);
        EXPECT_EQ(FileNamesIn(FFolder / "app"), std::vector<std::string>{"Vanteo.ini"});
    }
}

TEST_F(ConfigControllerTest, SaveKeepsWhoMayUseTheFile) {
    WriteSuiteIni("[GENERAL]\r\nEnvironment=0\r\n");
    if (!platform::SetUnusualFileAccess(SuiteIni()))
        GTEST_SKIP() << "this platform does not keep a file's access rights as set";
    const std::string access = platform::FileAccessText(SuiteIni());
    ASSERT_FALSE(access.empty());
    TConfigEntity config(nullptr);
    config.Proxy().Password = "segredo";
    ConfigController().Save(config);
    EXPECT_EQ(platform::FileAccessText(SuiteIni()), access);
    EXPECT_NE(ReadFile(SuiteIni()).find("[PROXY]"), std::string::npos);
    EXPECT_EQ(FileNamesIn(FFolder / "app"), std::vector<std::string>{"Vanteo.ini"});
}

TEST_F(ConfigControllerTest, LoadNeverSeesAHalfWrittenFile) {
    // Windows' ReplaceFileW puts the new file in the old one's place in one step (a reader may
    // meet a sharing violation for a moment, which it waits out); Wine's takes the old file
    // away first. The one-step rename stands in for it.
    platform::SetReplaceFileHandler([](const std::string& ATarget, const std::string& AReplacement) {
        return platform::RenameReplacing(AReplacement, ATarget);
    });
    TConfigEntity config(nullptr);
    config.Environment = TEnvironment::Debug;
    config.Timers().UploadDataInterval = 120000;
    ConfigController().Save(config);
    std::atomic<bool> saving{true};
    std::atomic<int> saveErrors{0};
    std::thread saver([&] {
        for (int i = 0; i < 100; ++i) {
            try {
                ConfigController().Save(config);
            } catch (const platform::Exception&) {
                ++saveErrors;
            }
        }
        saving = false;
    });
    int loads = 0, wrong = 0, loadErrors = 0;
    while (saving || loads == 0) {
        try {
            auto loaded = ConfigController().Get();
            if (loaded->Environment != TEnvironment::Debug || loaded->Timers().UploadDataInterval != 120000)
                ++wrong;
        } catch (const platform::Exception&) {
            ++loadErrors;
        }
        ++loads;
        // Readers come and go; one that never let go would keep Windows from replacing the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    saver.join();
    EXPECT_EQ(wrong, 0) << "of " << loads << " loads";
    EXPECT_EQ(loadErrors, 0);
    EXPECT_EQ(saveErrors, 0);
    EXPECT_EQ(FileNamesIn(FFolder / "app"), std::vector<std::string>{"Vanteo.ini"});
}

TEST_F(ConfigControllerTest, DatabaseAccountsAreSettingsStoredScrambled) {
    auto config = ConfigController().Get();
    config->Credentials().Password = "outra";
    config->Credentials().AdminPassword = "admin";
    ConfigController().Save(*config);
    std::string text = ReadFile(SuiteIni());
    EXPECT_NE(text.find("[DATABASE]\r\nUsername=SYSDBA\r\nPassword=" + Scramble("outra") +
                        "\r\nAdminUsername=SYSDBA\r\nAdminPassword=" + Scramble("admin")),
              std::string::npos);
    auto loaded = ConfigController().Get();
    EXPECT_EQ(loaded->Credentials().Password, "outra");
    EXPECT_EQ(loaded->Credentials().AdminPassword, "admin");

    // Back to the built-in accounts: the section goes; a blank or unreadable value means the built-in one.
    loaded->Credentials() = TCredentialsConfigEntity(loaded.get());
    ConfigController().Save(*loaded);
    EXPECT_EQ(ReadFile(SuiteIni()).find("DATABASE"), std::string::npos);
    WriteSuiteIni("[DATABASE]\r\nUsername= \r\nPassword=not hex\r\nAdminPassword=\r\n");
    loaded = ConfigController().Get();
    EXPECT_EQ(loaded->Credentials().Username, "SYSDBA");
    EXPECT_EQ(loaded->Credentials().Password, "quietfer");
    EXPECT_EQ(loaded->Credentials().AdminPassword, "quietfern");
}

TEST_F(ConfigControllerTest, FilesThatCannotBeReadOrWrittenAreErrors) {
    // A folder where Vanteo.ini should be: it exists but cannot be read or replaced.
    std::filesystem::create_directories(testsupport::FromUtf8(SuiteIni()));
    EXPECT_THROW(ConfigController().Get(), platform::EInOutError);
    TConfigEntity config(nullptr);
    try {
        ConfigController().Save(config);
        FAIL() << "expected an error";
    } catch (const platform::EInOutError& E) {
        EXPECT_TRUE(std::string(E.what()).starts_with("Unable to ")) << E.what();
    }

    // A suite folder that does not exist: nothing to read, nothing can be written.
    platform::SetExecutablePathOverride(FFolder / "absent/Watchwell.exe");
    EXPECT_NO_THROW(ConfigController().Get());
    try {
        ConfigController().Save(config);
        FAIL() << "expected an error";
    } catch (const platform::EInOutError& E) {
        EXPECT_EQ(std::string(E.what()), "Unable to write to " + (FFolder / "absent/Vanteo.ini"));
    }
}

TEST_F(ConfigControllerTest, AnUnreadableFileGivesItsDefaultsWhenAskedTo) {
    // What a service does at boot while another program holds a file: the defaults for what
    // that file holds, a Warning naming it, and a fresh read at the next load.
    Logger::TLog::ReleaseInstance();
    WritePosIni("[BDados]\r\nA=a:x\r\n");
    std::filesystem::create_directories(testsupport::FromUtf8(SuiteIni()));
    auto config = ConfigController().Get(TUnreadableFile::UseDefaults);
    EXPECT_EQ(config->Environment, TEnvironment::Release);
    EXPECT_EQ(config->Timers().UploadDataInterval, 600000u);
    EXPECT_EQ(config->Log().KeepDays, 0) << "a retention that could not be read removes nothing";
    EXPECT_EQ(Locations(*config), std::vector<std::string>{"a:x"}) << "the readable file is still read";
    const std::string log = Logger::TLog::Instance().FileName(platform::Now());
    const std::string warning = "(!) TConfigController.Load: O arquivo " + SuiteIni() +
                                " não pôde ser lido; serão usados os valores padrão do que ele contém: "
                                "EInOutError: Unable to read " +
                                SuiteIni();
    EXPECT_EQ(testsupport::LogEntries(log), std::vector<std::string>{warning});
    EXPECT_THROW(ConfigController().Get(), platform::EInOutError) << "unless asked, it is an error";

    std::filesystem::remove(testsupport::FromUtf8(SuiteIni()));
    WriteSuiteIni("[GENERAL]\r\nEnvironment=0\r\n");
    EXPECT_EQ(ConfigController().Get(TUnreadableFile::UseDefaults)->Environment, TEnvironment::Debug);
    EXPECT_EQ(testsupport::LogEntries(log).size(), 1u);

    // A file another program holds open without sharing (where the platform has such locks).
    {
        const std::string tkwin = FFolder / "pos/config/TKWin.ini";
        platform::TFileHold hold(tkwin, platform::TFileHold::TKind::Exclusive);
        std::string content;
        if (platform::ReadWholeFile(tkwin, content) == platform::TReadResult::Unreadable) {
            EXPECT_TRUE(ConfigController().Get(TUnreadableFile::UseDefaults)->Databases().empty());
            EXPECT_EQ(testsupport::LogEntries(log).size(), 2u);
        }
    }
    Logger::TLog::ReleaseInstance();
}

// An unreadable Vanteo.ini (another program holds it, or it is not a file) does not make
// every connection fail: the accounts are the built-in ones, with the load's Warning, and the
// company look-ups answer empty rather than raise.
TEST_F(ConfigControllerTest, AnUnreadableSuiteIniGivesConnectionsTheBuiltInAccounts) {
    Logger::TLog::ReleaseInstance();
    WritePosIni("[BDadosConfig]\r\nBDadosPadrao=A\r\n[BDados]\r\nA=localhost:/sem/tal/base.fdb\r\n");
    std::filesystem::create_directories(testsupport::FromUtf8(SuiteIni()));
    // No client library at all: the look-ups fail at once, inside their own guard.
    platform::firebird::SetSystemClientLibraryOverride("");
    TCredentialsConfigEntity credentials(nullptr);
    credentials.Username = "outro";
    ASSERT_NO_THROW(ConfigController().LoadCredentials(credentials));
    EXPECT_EQ(credentials.Username, KDefaultDatabaseUsername);
    EXPECT_EQ(credentials.Password, KDefaultDatabasePassword);
    EXPECT_EQ(credentials.AdminPassword, KDefaultAdminPassword);
    std::unique_ptr<TConnection> connection;
    ASSERT_NO_THROW(connection = std::make_unique<TConnection>(nullptr, "servidor:C:\\BASE.FDB"));
    EXPECT_EQ(connection->Password, KDefaultDatabasePassword);
    std::string cnpj = "?";
    EXPECT_NO_THROW(cnpj = ConfigController().GetCnpjMatrizDefault());
    EXPECT_EQ(cnpj, "");
    EXPECT_NO_THROW(cnpj = ConfigController().GetCnpjMatriz("localhost:/sem/tal/base.fdb"));
    EXPECT_EQ(cnpj, "");
    const std::string log = Logger::TLog::Instance().FileName(platform::Now());
    std::size_t warnings = 0;
    for (const std::string& entry : testsupport::LogEntries(log))
        warnings += entry.rfind("(!) TConfigController.Load: O arquivo " + SuiteIni(), 0) == 0 ? 1 : 0;
    EXPECT_GE(warnings, 1u);
    platform::firebird::SetSystemClientLibraryOverride(std::nullopt);
    Logger::TLog::ReleaseInstance();
}

TEST_F(ConfigControllerTest, ConstructingAgainAnswersTheSameInstance) {
    TConfigController& first = TConfigController::Create();
    first.Interval = 5;
    first.LastExecution = 9;
    TConfigEntity owner(nullptr);
    TConfigController& second = TConfigController::Create(&owner);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&ConfigController(), &first);
    EXPECT_EQ(second.GetOwner(), &owner);
    EXPECT_EQ(second.Interval, 0u);
    EXPECT_EQ(second.LastExecution, 0u);
    TConfigController::ReleaseInstance();
    TConfigController::ReleaseInstance(); // nothing to release
    EXPECT_EQ(ConfigController().GetOwner(), nullptr);
}

TEST_F(ConfigControllerTest, HostDistance) {
    struct TCase {
        std::string Hostname;
        THostDistance Expected;
    };
    std::string computer = ComputerName();
    std::string lower;
    for (char c : computer)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // None of these needs name resolution.
    const TCase local[] = {
        {"localhost", THostDistance::Local}, {"LocalHost", THostDistance::Local},
        {"127.0.0.1", THostDistance::Local}, {"[::1]", THostDistance::Local},
        {lower, THostDistance::Local},
    };
    for (const TCase& c : local) {
        TDatabaseConfigEntity database(nullptr);
        database.Hostname = c.Hostname;
        EXPECT_EQ(ConfigController().GetHostDistance(database), c.Expected) << c.Hostname;
    }
    // These resolve this computer's name first; where it has no IPv6 address the
    // resolver's error passes on, as it should.
    const TCase resolved[] = {
        {"", THostDistance::Unknown}, {"  ", THostDistance::Unknown}, {"192.0.2.77", THostDistance::Remote}};
    for (const TCase& c : resolved) {
        TDatabaseConfigEntity database(nullptr);
        database.Hostname = c.Hostname;
        try {
            EXPECT_EQ(ConfigController().GetHostDistance(database), c.Expected) << "'" << c.Hostname << "'";
        } catch (const platform::EOSError&) {
        }
    }
}

TEST_F(ConfigControllerTest, ShowsTheConfigurationWithSecretsMasked) {
    WritePosIni("[BDados]\r\nA=srv:C:\\a.fdb\r\nB=C:\\b.fdb\r\n[BDadosConfig]\r\nBDadosPadrao=B\r\n");
    WriteSuiteIni("[GENERAL]\r\nEnvironment=0\r\n[PROXY]\r\nActive=1\r\nHost=proxy\r\nPassword=" +
                  Scramble("proxysecret") + "\r\n[DATABASE]\r\nPassword=" + Scramble("dbsecret") +
                  "\r\n[TIMERS]\r\nUPLOAD_DATA=120000\r\n[LOG]\r\nLevelling=2\r\nCustomLevels=6\r\n");
    std::ostringstream output;
    EXPECT_EQ(ShowConfiguration(output), 0);
    std::string text = output.str();
    for (const std::string& expected :
         {std::string("Environment: Debug (0)"), "Suite ini file: " + SuiteIni(),
          "Point-of-sale ini file: " + (FFolder / "pos/config/TKWin.ini"),
          std::string("1. LOCALHOST:C:\\b.fdb  (default)"), std::string("2. srv:C:\\a.fdb\n"),
          std::string("Proxy: active"), std::string("Password: ********"),
          std::string("UPLOAD_DATA = 120000"), std::string("INSTALL_PROGRAM = 1800000"),
          std::string("Levelling: Custom (2)"), std::string("CustomLevels: 6 (Critical, Error)"),
          std::string("UseUTC: no"),
          std::string("KeepDays: 30 (daily files older than 30 days are removed, never the newest 30)")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    for (const char* secret : {"proxysecret", "dbsecret", "quietfer"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    std::filesystem::remove(testsupport::FromUtf8(SuiteIni()));
    std::filesystem::create_directories(testsupport::FromUtf8(SuiteIni()));
    std::ostringstream failure;
    EXPECT_EQ(ShowConfiguration(failure), 1);
    EXPECT_EQ(failure.str(),
              "Configuration could not be loaded: EInOutError: Unable to read " + SuiteIni() + "\n");
}

TEST_F(ConfigControllerTest, ShowsWhichFileGivesNothingButDefaults) {
    // Damaged, cut short or another program's file: it loads as defaults, and /SHOWCONFIG says so.
    struct TCase {
        const char* Name;
        std::string Suite;
        std::string PointOfSale;
        std::string Expected;
    };
    const std::string suite = "Suite ini file: " + SuiteIni();
    const std::string pos = "Point-of-sale ini file: " + (FFolder / "pos/config/TKWin.ini");
    const TCase cases[] = {
        {"binary garbage", std::string("MZ\x90\0\x03\0\0\0\x04\0\xff\xff", 12), "[BDados]\r\nA=a:x\r\n",
         suite +
             "  (holds none of [GENERAL], [PROXY], [TIMERS], [LOG], [DATABASE], [UPDATE]: nothing is read "
             "from it)\n" +
             pos + "\n"},
        {"cut short before its first section", "[GENERAL]\r\nEnvironment=0\r\n", "Diretorio=C:\\Tank",
         suite + "\n" + pos + "  (holds none of [BDados], [BDadosConfig]: nothing is read from it)\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteSuiteIni(c.Suite);
        WritePosIni(c.PointOfSale);
        std::ostringstream output;
        EXPECT_EQ(ShowConfiguration(output), 0);
        EXPECT_NE(output.str().find(c.Expected), std::string::npos) << output.str();
    }
}

} // namespace

TEST_F(ConfigControllerTest, UnsignedUpdatesAreAllowedOnlyWhenTheFileSaysSo) {
    EXPECT_FALSE(ConfigController().Get()->AllowUnsignedUpdates);
    WriteSuiteIni("[UPDATE]\r\nAllowUnsigned=1\r\n");
    auto config = ConfigController().Get();
    EXPECT_TRUE(config->AllowUnsignedUpdates);

    ConfigController().Save(*config);
    EXPECT_NE(ReadFile(SuiteIni()).find("[UPDATE]\r\nAllowUnsigned=1\r\n"), std::string::npos);
    config->AllowUnsignedUpdates = false;
    ConfigController().Save(*config);
    EXPECT_EQ(ReadFile(SuiteIni()).find("[UPDATE]"), std::string::npos);
}
