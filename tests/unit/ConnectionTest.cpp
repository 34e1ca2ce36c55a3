// The parts of the database layer that need no server: settings from a location text, the
// named parameters, the server tool's place, and what every operation does without a client
// library. The server's side is in tests/integration/firebird.
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Core.Connection.h"
#include "Vanteo.DataAccess.Empresa.h"
#include "Vanteo.Utils.Crypt.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/FirebirdClient.h"
#include "platform/LibrarySearch.h"
#include "platform/Process.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Vanteo;

namespace {

// The program in a temporary folder with a stand-in service manager.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        Logger::TLog::ReleaseInstance();
        TServiceController::ReleaseInstance();
        platform::SetServiceControl(FScm);
        platform::SetExecutablePathOverride(FFolder / "bin/Watchwell.exe");
        SetWindowsFolderOverride(FFolder / "windows");
        Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::TLevels::FromBits(0xFF), false);
    }
    void TearDown() override {
        platform::firebird::SetSystemClientLibraryOverride(std::nullopt);
        TServiceController::ReleaseInstance();
        TConfigController::ReleaseInstance();
        Logger::TLog::ReleaseInstance();
        SetWindowsFolderOverride(std::nullopt);
        platform::SetExecutablePathOverride("");
        platform::SetServiceControl({});
    }
    void RegisterFirebird(const std::string& ABinaryPath) {
        platform::TServiceControlStandIn::TService service;
        service.Name = "FirebirdServerDefaultInstance";
        service.State = platform::scm::Running;
        service.BinaryPath = ABinaryPath;
        FScm->Add(service);
    }
    std::vector<std::string> LogEntries() {
        return testsupport::LogEntries(Logger::TLog::Instance().FileName(platform::Now()));
    }
    // The entries written since the last call.
    std::vector<std::string> NewLogEntries() {
        const std::vector<std::string> all = LogEntries();
        const auto seen = static_cast<std::ptrdiff_t>(std::min(FSeen, all.size()));
        FSeen = all.size();
        return std::vector<std::string>(all.begin() + seen, all.end());
    }
    // The client library the Windows build looks for in the program's folder.
    static std::string LibraryInProgramFolder() {
        std::string folder = ExecutableFolder();
        if (folder.back() != '\\' && folder.back() != '/')
            folder += '\\';
        return folder + "fbclient.dll";
    }
    static bool WindowsBuild() { return platform::firebird::ClientLibraryName() == "fbclient.dll"; }
    // A stand-in library of tools/clientstandins, in the build.
    static std::string StandIn(const std::string& AName) {
        return VANTEO_CLIENT_STANDINS_DIR + std::string(1, platform::PathDelim) + AName +
               (WindowsBuild() ? ".dll" : ".so");
    }
    // A copy of a stand-in library at ATarget (folders made as needed).
    static void PlaceStandIn(const std::string& AName, const std::string& ATarget) {
        std::filesystem::create_directories(testsupport::FromUtf8(ATarget).parent_path());
        std::filesystem::copy_file(testsupport::FromUtf8(StandIn(AName)), testsupport::FromUtf8(ATarget));
    }
    template <typename F> static std::string MessageOf(F AAction) {
        try {
            AAction();
        } catch (const platform::Exception& E) {
            return std::string(E.ClassName()) + ": " + E.Message();
        }
        return "(no error)";
    }

    testsupport::TTempFolder FFolder;
    std::size_t FSeen = 0;
    std::shared_ptr<platform::TServiceControlStandIn> FScm =
        std::make_shared<platform::TServiceControlStandIn>();
};

} // namespace

TEST_F(ConnectionTest, LocationTextGivesServerDatabasePortAndAccount) {
    struct TCase {
        std::string Location, Server, Database, ConnectionString;
    };
    const TCase cases[] = {
        {"C:\\DADOS\\BASE.FDB", "LOCALHOST", "C:\\DADOS\\BASE.FDB", "LOCALHOST:C:\\DADOS\\BASE.FDB"},
        {"servidor:C:\\DADOS\\BASE.FDB", "servidor", "C:\\DADOS\\BASE.FDB", "servidor:C:\\DADOS\\BASE.FDB"},
        {"servidor/3051:D:\\x.fdb", "servidor/3051", "D:\\x.fdb", "servidor/3051:D:\\x.fdb"},
        {"localhost:/var/dados/base.fdb", "localhost", "/var/dados/base.fdb",
         "localhost:/var/dados/base.fdb"},
        {":C:\\x.fdb", "", "C:\\x.fdb", "C:\\x.fdb"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Location);
        TConnection connection(nullptr, c.Location);
        EXPECT_EQ(connection.Server, c.Server);
        EXPECT_EQ(connection.Database, c.Database);
        EXPECT_EQ(connection.Port, 3050);
        EXPECT_EQ(connection.ConnectionString(), c.ConnectionString);
        // The built-in account while Vanteo.ini names none.
        EXPECT_EQ(connection.Username, "SYSDBA");
        EXPECT_EQ(connection.Password, "quietfer");
        EXPECT_EQ(connection.ProviderName, "InterBase");
        EXPECT_EQ(connection.SpecificOptions, std::vector<std::string>{"CharSet=WIN1252"});
        EXPECT_FALSE(connection.AutoCommit);
        EXPECT_FALSE(connection.Connected());
    }

    testsupport::WriteFile(FFolder / "bin/Vanteo.ini",
                           "[DATABASE]\r\nUsername=LEITOR\r\nPassword=" + Scramble("outra senha") + "\r\n");
    TConnection configured(nullptr, "servidor:C:\\x.fdb");
    EXPECT_EQ(configured.Username, "LEITOR");
    EXPECT_EQ(configured.Password, "outra senha");

    // Another port goes with the server unless the server text names one.
    TConnection explicitPort(nullptr, "srv", "C:\\x.fdb", 3051, "U", "P");
    EXPECT_EQ(explicitPort.ConnectionString(), "srv/3051:C:\\x.fdb");
}

TEST(NamedParameters, BecomeMarkersOutsideLiteralsAndComments) {
    struct TCase {
        std::string SQL, Translated;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"SELECT * FROM T WHERE A = :A AND B = :b_2", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B_2"}},
        {"VALUES (:X, :Y, :X)", "VALUES (?, ?, ?)", {"X", "Y", "X"}},
        {"WHERE A = ':A' AND B = 'it''s :B' AND C = :C",
         "WHERE A = ':A' AND B = 'it''s :B' AND C = ?",
         {"C"}},
        {"SELECT \"x:Y\" FROM T WHERE Z = :Z", "SELECT \"x:Y\" FROM T WHERE Z = ?", {"Z"}},
        {"SELECT A -- :NOT\r\nFROM T WHERE B = :B", "SELECT A -- :NOT\r\nFROM T WHERE B = ?", {"B"}},
        {"SELECT /* :NOT */ A FROM T", "SELECT /* :NOT */ A FROM T", {}},
        {"SELECT q'{:NOT}' FROM T WHERE A=:A", "SELECT q'{:NOT}' FROM T WHERE A=?", {"A"}},
        {"SELECT A FROM T WHERE B = :1 OR C = ':", "SELECT A FROM T WHERE B = :1 OR C = ':", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        std::vector<std::string> names;
        EXPECT_EQ(TranslateNamedParameters(c.SQL, names), c.Translated);
        EXPECT_EQ(names, c.Names);
    }
}

TEST_F(ConnectionTest, QueryParametersFollowItsText) {
    TQuery query(nullptr);
    query.SQL().Add("SELECT * FROM EMPRESA");
    query.SQL().Add("WHERE EMPRESA_ID = :ID AND NUM_CNPJ = :CNPJ OR EMPRESA_ID = :id");
    ASSERT_EQ(query.Params().size(), 2u);
    query.ParamByName("ID").SetAsInteger(7);
    EXPECT_EQ(query.SQL().Text(), "SELECT * FROM EMPRESA\r\nWHERE EMPRESA_ID = :ID AND NUM_CNPJ = :CNPJ OR "
                                  "EMPRESA_ID = :id\r\n");
    // A value stays with its name when the text changes.
    query.SQL().Add("AND SIGLA = :SIGLA");
    EXPECT_EQ(query.Params().size(), 3u);
    EXPECT_FALSE(query.ParamByName("id").IsNull());
    EXPECT_TRUE(query.ParamByName("SIGLA").IsNull());
    EXPECT_EQ(MessageOf([&] { query.ParamByName("NADA"); }), "EDatabaseError: Parameter 'NADA' not found");
    query.SetParamCheck(false);
    EXPECT_TRUE(query.Params().empty());
}

TEST_F(ConnectionTest, QueryOnANullTransactionIsRefused) {
    TTransaction* none = nullptr;
    EXPECT_EQ(MessageOf([&] { TQuery query(nullptr, none, "SELECT 1 FROM RDB$DATABASE"); }),
              "Exception: TQuery.Create - transaction nil");
}

TEST_F(ConnectionTest, CommitAndRollbackWithoutAnActiveTransactionDoNothing) {
    TConnection connection(nullptr, "servidor:C:\\x.fdb");
    TQuery query(nullptr, &connection, "UPDATE EMPRESA SET SN_ATIVO = 0");
    EXPECT_FALSE(query.InTransaction());
    query.Commit();
    query.Rollback();
    EXPECT_FALSE(connection.Connected());
}

TEST_F(ConnectionTest, WithoutAClientLibraryEveryOperationSaysSo) {
    platform::firebird::SetSystemClientLibraryOverride("");
    const std::string name = platform::firebird::ClientLibraryName();
    // Windows names each place it looked in (here the program's folder), POSIX has none.
    const std::string message =
        "EDatabaseError: The Firebird client library " + name + " could not be loaded" +
        (name == "fbclient.dll" ? "\r\n  " + LibraryInProgramFolder() + ": not found" : ": none found");
    TQuery query(nullptr, "localhost:/dados/base.fdb", "SELECT 1 FROM RDB$DATABASE");
    EXPECT_EQ(MessageOf([&] { query.Open(); }), message);
    TConnection connection(nullptr, "localhost:/dados/base.fdb");
    EXPECT_FALSE(connection.IsOnline());
    EXPECT_EQ(MessageOf([&] { connection.Connect(); }), message);

    // The data-access operations log it and answer what they have.
    TEmpresaDataAccess access(nullptr, "localhost:/dados/base.fdb");
    EXPECT_EQ(access.GetCnpjMatriz("localhost:/dados/base.fdb"), "");
    TEmpresaList matrizes;
    access.GetEmpresas(&matrizes, nullptr);
    EXPECT_TRUE(matrizes.empty());
    // Each line of the message is an entry of its own, with the same prefix.
    auto entries = [&](const std::string& APrefix) {
        std::vector<std::string> lines;
        std::size_t from = 0, at;
        while ((at = message.find("\r\n", from)) != std::string::npos) {
            lines.push_back(APrefix + message.substr(from, at - from));
            from = at + 2;
        }
        lines.push_back(APrefix + message.substr(from));
        return lines;
    };
    std::vector<std::string> expected = entries("(x) TEmpresaDataAccess.GetCnpjMatriz: ");
    const auto more = entries("(x) TEmpresaDataAccess.GetEmpresas<TEmpresaEntity>: ");
    expected.push_back(more.front());
    expected.back().insert(expected.back().find(": ") + 2, "Ocorreu um erro ao obter a lista de empresas: ");
    expected.insert(expected.end(), more.begin() + 1, more.end());
    std::vector<std::string> logged = LogEntries();
    // Windows: the missing candidate is a Debug entry of every attempt.
    const std::string missing =
        "( ) TConnection.Connect: Biblioteca cliente ignorada: " + LibraryInProgramFolder() + ": not found";
    EXPECT_EQ(std::erase(logged, missing), name == "fbclient.dll" ? 5u : 0u);
    EXPECT_EQ(logged, expected);
}

TEST_F(ConnectionTest, TheWidthOfALibraryIsReadFromItsHeader) {
    namespace fb = platform::firebird;
    const std::string fixtures = VANTEO_VERSION_FIXTURES_DIR + std::string(1, platform::PathDelim);
    const std::pair<std::string, std::string> files[] = {{"full.exe", "64-bit"}, {"full32.exe", "32-bit"}};
    for (const auto& [file, width] : files) {
        std::string image;
        ASSERT_EQ(platform::ReadWholeFile(fixtures + file, image), platform::TReadResult::Ok) << file;
        EXPECT_EQ(fb::MachineWidth(fb::ImageMachine(image)), width) << file;
    }
    std::string header(0x40, '\0');
    header[0] = 'M', header[1] = 'Z', header[0x3C] = 0x40;
    const std::pair<std::string, const char*> broken[] = {
        {"", "empty"},
        {"MZ", "too short"},
        {header, "header past the end"},
        {header + "PE", "header cut short"},
        {header + std::string("NE\0\0\x4c\x01", 6), "not PE"},
    };
    for (const auto& [bytes, what] : broken)
        EXPECT_EQ(fb::ImageMachine(bytes), 0) << what;
    EXPECT_EQ(fb::ImageMachine(header + std::string("PE\0\0\x4c\x01", 6)), 0x14c);
    // This build's own width is the one it was configured for, and (Windows) the one its
    // program's header says.
    EXPECT_EQ(fb::MachineWidth(fb::OwnMachine()), VANTEO_EXPECTED_WIDTH);
    if (WindowsBuild()) {
        const std::string program = VANTEO_BINARY_DIR "\\tests\\vanteo_tests.exe";
        std::string image;
        ASSERT_EQ(platform::ReadWholeFile(program, image), platform::TReadResult::Ok) << program;
        EXPECT_EQ(fb::MachineWidth(fb::ImageMachine(image)), VANTEO_EXPECTED_WIDTH);
    }
}

// A library of the other width in one of the installation's places is passed over with a
// Warning, and the error names it with both widths (Windows: POSIX has no such places). The
// width comes from the headers alone, whatever the file's size.
TEST_F(ConnectionTest, AClientLibraryOfTheOtherWidthIsPassedOverWithAWarning) {
    namespace fb = platform::firebird;
    if (!WindowsBuild())
        GTEST_SKIP() << "only the Windows build looks in the installation's folders";
    const std::string fixtures = VANTEO_VERSION_FIXTURES_DIR + std::string(1, platform::PathDelim);
    const bool wide = fb::OwnMachine() == 0x8664;
    const std::string library = LibraryInProgramFolder();
    fb::SetSystemClientLibraryOverride("");
    const std::string reason = library + " is a " + (wide ? "32-bit" : "64-bit") +
                               " library; this program is " + fb::MachineWidth(fb::OwnMachine()) +
                               " and loads only " + fb::MachineWidth(fb::OwnMachine()) + " libraries";
    const struct {
        const char* What;
        std::uintmax_t Size; // 0: as built
    } cases[] = {{"a small file", 0}, {"a file of 300 MiB (sparse)", std::uintmax_t{300} << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(testsupport::FromUtf8(library));
        ASSERT_TRUE(platform::ForceDirectories(FFolder / "bin"));
        ASSERT_TRUE(platform::CopyToNewFile(fixtures + (wide ? "full32.exe" : "full.exe"), library));
        if (c.Size)
            std::filesystem::resize_file(testsupport::FromUtf8(library), c.Size);
        TQuery query(nullptr, "localhost:/dados/base.fdb", "SELECT 1 FROM RDB$DATABASE");
        EXPECT_EQ(MessageOf([&] { query.Open(); }),
                  "EDatabaseError: The Firebird client library fbclient.dll could not be loaded\r\n  " +
                      reason);
        EXPECT_EQ(NewLogEntries(), std::vector<std::string>{
                                       "(!) TConnection.Connect: Biblioteca cliente ignorada: " + reason});
    }
}

// An installation's place is used only when it is named in full on a local drive: a relative
// Diretorio, one of the current drive, a share or a device path is refused with the reason,
// before anything is read through it (forward slashes are taken as "\\"). Every candidate
// passed over is in the log: a refused one as a Warning, a missing one as a Debug entry.
TEST_F(ConnectionTest, TheInstallationsPlacesAreUsedOnlyWhenAbsoluteAndLocal) {
    if (!WindowsBuild())
        GTEST_SKIP() << "only the Windows build looks in the installation's folders";
    platform::firebird::SetSystemClientLibraryOverride("");
    const std::string own = LibraryInProgramFolder() + ": not found";
    const struct {
        const char* What;
        std::string Diretorio, Candidate, Problem;
    } cases[] = {
        {"relative", "Tankora\\POS", "Tankora\\POS\\bin\\fbclient.dll", "a relative path"},
        {"of the current drive", "\\Tankora", "\\Tankora\\bin\\fbclient.dll", "a relative path"},
        {"relative to a drive's current folder", "C:Tankora", "C:Tankora\\bin\\fbclient.dll",
         "a relative path"},
        {"a share in forward slashes", "//servidor/pos", "\\\\servidor\\pos\\bin\\fbclient.dll",
         "a network (UNC) path"},
        {"a share", "\\\\servidor\\pos", "\\\\servidor\\pos\\bin\\fbclient.dll", "a network (UNC) path"},
        {"a device path", "\\\\?\\C:\\Tankora", "\\\\?\\C:\\Tankora\\bin\\fbclient.dll", "a device path"},
        {"a local folder in forward slashes", "C:/Tankora Sem Tal", "C:\\Tankora Sem Tal\\bin\\fbclient.dll",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        testsupport::WriteFile(FFolder / "windows/TKWin.ini",
                               "[Instalacao]\r\nDiretorio=" + c.Diretorio + "\r\n");
        const std::string reason =
            c.Problem.empty()
                ? c.Candidate + ": not found"
                : c.Candidate + " is refused: " + c.Problem +
                      "; a client library is loaded only from a folder on a local drive named in full";
        TQuery query(nullptr, "localhost:/dados/base.fdb", "SELECT 1 FROM RDB$DATABASE");
        EXPECT_EQ(MessageOf([&] { query.Open(); }),
                  "EDatabaseError: The Firebird client library fbclient.dll could not be loaded\r\n  " +
                      reason + "\r\n  " + own);
        EXPECT_EQ(NewLogEntries(),
                  (std::vector<std::string>{
                      (c.Problem.empty() ? "( ) " : "(!) ") +
                          std::string("TConnection.Connect: Biblioteca cliente ignorada: ") + reason,
                      "( ) TConnection.Connect: Biblioteca cliente ignorada: " + own}));
    }
}

// Firebird 1.x clients have no fb_interpret: such a client is used, and its errors are worded
// by isc_interprete.
TEST_F(ConnectionTest, AClientWithoutFbInterpretWordsItsErrorsThroughIscInterprete) {
    namespace fb = platform::firebird;
    std::shared_ptr<const fb::TClientLibrary> client;
    ASSERT_EQ(MessageOf([&] { client = fb::TClientLibrary::Load(StandIn("legacyclient")); }), "(no error)");
    EXPECT_EQ(MessageOf([&] { fb::Attach(*client, "localhost:/dados/base.fdb", "SYSDBA", "x", "WIN1252"); }),
              "EFirebirdError: Unable to complete network request to host (stand-in Firebird 1.x client; "
              "vanteolate by its bare name: not found)");
}

// A library that loads but lacks a function of the client is refused, naming what it lacks,
// and unloaded; its start-up code has run by then.
TEST_F(ConnectionTest, ALibraryThatIsNoClientIsRefusedSayingWhatItLacks) {
    const std::string library = StandIn("notaclient");
    EXPECT_EQ(
        MessageOf([&] { platform::firebird::TClientLibrary::Load(library); }),
        "EDatabaseError: " + library +
            " is not a Firebird client library: it lacks isc_attach_database (it was loaded, and unloaded "
            "again)");
}

// A client library's own dependencies come from its folder and the system folder, never from
// the current folder.
TEST_F(ConnectionTest, AClientLibrarysDependenciesComeFromItsFolderAndTheSystemFolderOnly) {
    if (!WindowsBuild())
        GTEST_SKIP() << "the POSIX loader takes dependencies from the paths it was built with";
    const std::string library = FFolder / "pos/bin/needsdependency.dll";
    PlaceStandIn("needsdependency", library);
    PlaceStandIn("vanteodependency", FFolder / "vanteodependency.dll");
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::current_path(FFolder.Path());
    const std::string inCurrentFolder = MessageOf([&] { platform::firebird::TClientLibrary::Load(library); });
    PlaceStandIn("vanteodependency", FFolder / "pos/bin/vanteodependency.dll");
    const std::string besideIt = MessageOf([&] { platform::firebird::TClientLibrary::Load(library); });
    std::filesystem::current_path(current);
    EXPECT_EQ(inCurrentFolder.rfind("EDatabaseError: Could not load " + library + ": ", 0), 0u)
        << inCurrentFolder;
    EXPECT_TRUE(inCurrentFolder.ends_with("(126)")) << inCurrentFolder;
    // It loads (and is then refused: it is no client).
    EXPECT_NE(besideIt.find(" is not a Firebird client library: it lacks isc_attach_database"),
              std::string::npos)
        << besideIt;
}

// What a client library loads later by a bare name follows the process's default search: at
// the programs' start it is narrowed to the system folder (platform::RestrictLibrarySearch, the
// first call of RunServiceProgram), so a library of that name in the current folder is no
// longer found. Before it, as in every program that does not narrow it, it was.
TEST_F(ConnectionTest, AfterTheProcessStartALibraryLoadedByABareNameComesFromTheSystemFolderOnly) {
    if (!WindowsBuild())
        GTEST_SKIP() << "the POSIX loader never looks in the current folder";
    namespace fb = platform::firebird;
    PlaceStandIn("vanteolate", FFolder / "vanteolate.dll");
    const auto client = fb::TClientLibrary::Load(StandIn("legacyclient"));
    auto attach = [&] {
        return MessageOf([&] { fb::Attach(*client, "localhost:/x.fdb", "SYSDBA", "x", ""); });
    };
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::current_path(FFolder.Path());
    const std::string before = attach();
    const std::string warning = platform::RestrictLibrarySearch();
    const std::string after = attach();
    std::filesystem::current_path(current);
    EXPECT_TRUE(before.ends_with("vanteolate by its bare name: found)")) << before;
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(after.ends_with("vanteolate by its bare name: not found)")) << after;
}

// A Windows without the safe search flags (7 before KB2533623) loads a library in the safest
// form it has, and says so; the process's search loses at least the current folder, with a
// Warning.
TEST_F(ConnectionTest, WithoutTheSafeSearchALibraryLoadsInTheSafestFormItHasAndSaysSo) {
    if (!WindowsBuild())
        GTEST_SKIP() << "the flags are Windows'";
    namespace fb = platform::firebird;
    const std::string library = FFolder / "pos/bin/notaclient.dll";
    PlaceStandIn("notaclient", library);
    platform::SetSafeLibrarySearchOverride(false);
    std::vector<fb::TLoadNote> notes;
    const std::string message = MessageOf(
        [&] { fb::TClientLibrary::Load(library, [&](const fb::TLoadNote& N) { notes.push_back(N); }); });
    const std::string warning = platform::RestrictLibrarySearch();
    platform::SetSafeLibrarySearchOverride(std::nullopt);
    // It loaded (and is no client).
    EXPECT_NE(message.find(" is not a Firebird client library"), std::string::npos) << message;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Kind, fb::TLoadNote::TKind::WeakerSearch);
    EXPECT_EQ(notes[0].Text,
              library + ": this Windows lacks the safe search of LoadLibraryEx (update KB2533623): it "
                        "is loaded with LOAD_WITH_ALTERED_SEARCH_PATH, and its dependencies may "
                        "come from the current folder and PATH");
    EXPECT_TRUE(warning.starts_with("The default library search could not be narrowed to the system folder"))
        << warning;
}

// Which library paths are refused, whatever the build: Windows' rules, "/" taken as "\\".
TEST(ClientLibraryPaths, AreUsedOnlyWhenAbsoluteOnALocalDrive) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Tankora\\bin\\fbclient.dll", ""},
        {"c:/Tankora/bin/fbclient.dll", ""},
        {"Z:\\", ""},
        {"fbclient.dll", "a relative path"},
        {"bin\\fbclient.dll", "a relative path"},
        {"..\\bin\\fbclient.dll", "a relative path"},
        {"\\Tankora\\fbclient.dll", "a relative path"},
        {"C:fbclient.dll", "a relative path"},
        {"1:\\x\\fbclient.dll", "a relative path"},
        {"\\\\servidor\\pos\\fbclient.dll", "a network (UNC) path"},
        {"//servidor/pos/fbclient.dll", "a network (UNC) path"},
        {"\\/servidor/pos/fbclient.dll", "a network (UNC) path"},
        {"\\\\?\\C:\\Tankora\\fbclient.dll", "a device path"},
        {"//?/C:/Tankora/fbclient.dll", "a device path"},
        {"\\\\.\\C:\\Tankora\\fbclient.dll", "a device path"},
        {"\\??\\C:\\Tankora\\fbclient.dll", "a device path"},
    };
    for (const auto& [path, problem] : cases)
        EXPECT_EQ(platform::firebird::WindowsLibraryPathProblem(path), problem) << path;
}

TEST_F(ConnectionTest, ServerToolBesideTheRegisteredServer) {
    const std::string tool = platform::firebird::ServerToolName();
    const std::string sep(1, platform::PathDelim);
    struct TCase {
        std::string BinaryPath, Expected;
    };
    const TCase cases[] = {
        {"\"C:\\Program Files\\Firebird\\firebird.exe\" -s", "C:\\Program Files\\Firebird\\" + tool},
        {"C:\\Firebird\\bin\\fbserver.exe", "C:\\Firebird\\bin\\" + tool},
        {"/opt/firebird/bin/fbguard -pidfile x", "/opt/firebird/bin/" + tool},
        {"fbserver.exe", tool},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.BinaryPath);
        TServiceController::ReleaseInstance();
        FScm = std::make_shared<platform::TServiceControlStandIn>();
        platform::SetServiceControl(FScm);
        RegisterFirebird(c.BinaryPath);
        EXPECT_EQ(GetGfixFileName(), c.Expected);
    }
    TServiceController::ReleaseInstance();
    FScm = std::make_shared<platform::TServiceControlStandIn>();
    platform::SetServiceControl(FScm);
    RegisterFirebird("\"C:\\Firebird\\firebird.exe -s");
    EXPECT_EQ(MessageOf([] { GetGfixFileName(); }), "Exception: Erro ao obter o GFIX.EXE");
}

TEST_F(ConnectionTest, UnregisteredServerUsesTheSystemsToolOrNone) {
    // POSIX finds gfix on the search path; Windows has no such place, and a bare name would
    // be looked for in the current folder: Shutdown refuses it before starting anything.
    std::string onPath = platform::firebird::ServerToolOnPath();
    EXPECT_EQ(GetGfixFileName(), onPath.empty() ? platform::firebird::ServerToolName() : onPath);
    if (onPath.empty()) {
        bool started = false;
        platform::SetStartProgramHandler(
            [&](const auto&, const auto&, const auto&) { return started = true; });
        TConnection connection(nullptr, "localhost:/dados/base.fdb");
        EXPECT_EQ(MessageOf([&] { connection.Shutdown(); }),
                  "Exception: GFIX não encontrado - " + platform::firebird::ServerToolName());
        EXPECT_FALSE(started);
        platform::SetStartProgramHandler({});
    }
}

TEST(ProgramArguments, ReachAWindowsProgramOneByOne) {
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Line;
    };
    const TCase cases[] = {
        {{"localhost:C:\\Dados\\BASE.FDB", "-shut", "full"},
         "\"C:\\x\\GFIX.EXE\" localhost:C:\\Dados\\BASE.FDB -shut full"},
        {{"srv:C:\\Meus Dados\\a.fdb"}, "\"C:\\x\\GFIX.EXE\" \"srv:C:\\Meus Dados\\a.fdb\""},
        {{"a\" -user x"}, "\"C:\\x\\GFIX.EXE\" \"a\\\" -user x\""},
        {{"C:\\fim\\", ""}, "\"C:\\x\\GFIX.EXE\" C:\\fim\\ \"\""},
        {{"C:\\com espaço\\"}, "\"C:\\x\\GFIX.EXE\" \"C:\\com espaço\\\\\""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(platform::WindowsCommandLine("C:\\x\\GFIX.EXE", c.Arguments), c.Line);
}
