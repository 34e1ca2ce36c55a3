// Taking a database offline with the server's tool and bringing it back through the
// services interface, against the real server.
#include "FirebirdSupport.h"

#include "platform/Exception.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace Vanteo;
using firebirdtest::TFixtureDatabase;
namespace fs = std::filesystem;

namespace {

class AdministrationTest : public firebirdtest::FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        platform::SetSleepHandler([this](std::uint32_t AMilliseconds) {
            FSleeps.push_back(AMilliseconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
        });
    }
    void TearDown() override {
        platform::SetStartProgramHandler({});
        platform::SetSleepHandler({});
        platform::firebird::SetSystemClientLibraryOverride(std::nullopt);
        FirebirdTest::TearDown();
    }

    static std::string Separator() { return std::string(1, platform::PathDelim); }

    // Registers the Firebird server as a quoted path in a folder with a blank, followed by a
    // switch: with AWithTool the build's folder that holds the server's real tool, else an
    // empty one. Answers the tool's path.
    std::string RegisterFirebird(bool AWithTool) {
        std::string folder = AWithTool ? std::string(VANTEO_SERVER_TOOL_FOLDER) : FFolder / "Firebird 3";
        fs::create_directories(testsupport::FromUtf8(folder));
        Add("FirebirdServerDefaultInstance", "\"" + folder + Separator() + "firebird.exe\" -s");
        return folder + Separator() + platform::firebird::ServerToolName();
    }
    void Add(const std::string& AName, const std::string& ABinaryPath) {
        platform::TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName;
        service.State = platform::scm::Running;
        service.BinaryPath = ABinaryPath;
        FScm->Add(service);
    }
    // A file with the client library's name that is no library.
    std::string PlaceBrokenLibrary(const std::string& AFolder) {
        std::string path = AFolder + Separator() + platform::firebird::ClientLibraryName();
        testsupport::WriteFile(path, "not a library");
        return path;
    }
    // The build's point-of-sale installation, known through TKWin.ini in the Windows folder;
    // its bin folder holds a working client library. Answers that library's path. (The file
    // has the UTF-8 mark: without it the reader takes the build folder's path for ANSI.)
    std::string InstallPointOfSale() {
        std::string folder = VANTEO_POS_FOLDER;
        testsupport::WriteFile(FFolder / "windows/TKWin.ini",
                               "\xEF\xBB\xBF[Instalacao]\r\nDiretorio=" + folder + "\r\n");
        return folder + Separator() + "bin" + Separator() + platform::firebird::ClientLibraryName();
    }
    static std::string MessageOf(const std::function<void()>& AAction) {
        try {
            AAction();
        } catch (const platform::Exception& E) {
            return E.Message();
        }
        return "(no error)";
    }

    std::vector<std::uint32_t> FSleeps;
};

} // namespace

TEST_F(AdministrationTest, ShutdownTakesTheDatabaseOfflineAndOnlineBringsItBack) {
    TFixtureDatabase database({"schema.sql"});
    RegisterFirebird(true);
    InstallPointOfSale();

    TConnection connection(nullptr, database.Location());
    ASSERT_TRUE(connection.IsOnline());
    EXPECT_TRUE(connection.Connected()); // the test leaves the connection open

    connection.Shutdown();
    // One start of the tool, then a second's wait; the database was offline after it.
    EXPECT_EQ(FSleeps, (std::vector<std::uint32_t>{1000}));
    EXPECT_FALSE(connection.IsOnline());
    EXPECT_FALSE(TConnection(nullptr, database.Location()).IsOnline());

    connection.Online();
    EXPECT_TRUE(connection.IsOnline());
    EXPECT_EQ(database.Scalar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE"), "0");
}

TEST_F(AdministrationTest, ShutdownGivesTheToolTheAdministrationAccountInItsEnvironment) {
    TFixtureDatabase database({"schema.sql"});
    std::string password = Scramble(firebirdtest::SysdbaPassword());
    testsupport::WriteFile(FFolder / "bin/Vanteo.ini",
                           "[DATABASE]\r\nUsername=SYSDBA\r\nPassword=" + password +
                               "\r\nAdminUsername=OPERADOR\r\nAdminPassword=" + Scramble("segredo -x") +
                               "\r\n");
    std::string tool = RegisterFirebird(true);
    std::vector<std::string> starts;
    platform::SetStartProgramHandler([&](const std::string& AFile, const std::vector<std::string>& AArguments,
                                         const platform::TEnvironmentAdditions& AEnvironment) {
        EXPECT_EQ(AFile, tool);
        EXPECT_EQ(AArguments,
                  (std::vector<std::string>{database.Location(), "-shut", "full", "-force", "0"}));
        EXPECT_EQ(AEnvironment, (platform::TEnvironmentAdditions{{"ISC_USER", "OPERADOR"},
                                                                 {"ISC_PASSWORD", "segredo -x"}}));
        starts.push_back(AFile);
        return true;
    });
    TConnection connection(nullptr, database.Location());
    // The tool never takes the database offline here: five starts, each followed by a second.
    connection.Shutdown();
    EXPECT_EQ(starts.size(), 5u);
    EXPECT_EQ(FSleeps, (std::vector<std::uint32_t>(5, 1000)));
    EXPECT_TRUE(connection.IsOnline());
}

TEST_F(AdministrationTest, ShutdownWithoutTheToolStartsNothing) {
    std::string tool = RegisterFirebird(false);
    bool started = false;
    platform::SetStartProgramHandler([&](const auto&, const auto&, const auto&) { return started = true; });
    TConnection connection(nullptr, "localhost:/qualquer/base.fdb");
    EXPECT_EQ(MessageOf([&] { connection.Shutdown(); }), "GFIX não encontrado - " + tool);
    EXPECT_FALSE(started);
    EXPECT_TRUE(FSleeps.empty());
}

TEST_F(AdministrationTest, OnlineTriesTheClientLibrariesInOrder) {
    TFixtureDatabase database({"schema.sql"});
    RegisterFirebird(true);
    TConnection connection(nullptr, database.Location());
    connection.Shutdown();
    ASSERT_FALSE(connection.IsOnline());

    // The TKSOA folder holds a broken library, the point-of-sale bin folder a working one:
    // the first failure is passed over silently.
    std::string tksoa = FFolder / "TKSOA";
    PlaceBrokenLibrary(tksoa);
    Add("svcTKSOA", tksoa + Separator() + "TKSOA.EXE");
    InstallPointOfSale();
    platform::firebird::SetSystemClientLibraryOverride("");
    connection.Online();
    platform::firebird::SetSystemClientLibraryOverride(std::nullopt);
    EXPECT_TRUE(connection.IsOnline());
}

TEST_F(AdministrationTest, OnlineReportsEveryCandidatesFailure) {
    std::string tksoa = FFolder / "TKSOA";
    std::string first = PlaceBrokenLibrary(tksoa);
    Add("svcTKSOA", tksoa + Separator() + "TKSOA.EXE");
    std::string second = InstallPointOfSale();
    std::string third = PlaceBrokenLibrary(FFolder / "bin");
    platform::firebird::SetSystemClientLibraryOverride("");

    // The second library loads, but no database of that name exists on the server.
    TConnection connection(nullptr, "localhost:/sem/tal/base.fdb");
    std::string message = MessageOf([&] { connection.Online(); });
    const std::string head = "Erro ao executar o comando Online:\r\n";
    ASSERT_EQ(message.substr(0, head.size()), head) << message;
    std::vector<std::string> lines;
    for (std::size_t from = head.size(), at; (at = message.find("\r\n", from)) != std::string::npos;
         from = at + 2)
        lines.push_back(message.substr(from, at - from));
    std::vector<std::string> candidates;
    for (const std::string& line : lines)
        if (line.starts_with("  Erro ao executar utilizando o "))
            candidates.push_back(line.substr(32, line.find(": ") - 32));
    EXPECT_EQ(candidates, (std::vector<std::string>{first, second, third})) << message;
    EXPECT_NE(message.find("/sem/tal/base.fdb"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("\r\n"));
}

TEST_F(AdministrationTest, OnlineWithoutAnyClientLibrary) {
    platform::firebird::SetSystemClientLibraryOverride("");
    TConnection connection(nullptr, "localhost:/qualquer/base.fdb");
    EXPECT_EQ(MessageOf([&] { connection.Online(); }),
              "Erro ao executar o comando Online:\r\n  Não foi encontrado nenhum " +
                  platform::firebird::ClientLibraryName() + "\r\n");
}
