#include "FirebirdSupport.h"

#include "Vanteo.Utils.Database.h"
#include "platform/Format.h"
#include "platform/Profile.h"

#include <atomic>
#include <stdexcept>

namespace firebirdtest {

using namespace Vanteo;
namespace fb = platform::firebird;

std::vector<std::string> SplitStatements(const std::string& AText) {
    std::vector<std::string> statements;
    std::string current;
    auto flush = [&] {
        std::string statement = Trim(current);
        current.clear();
        if (!statement.empty() && !platform::SameText(statement, "COMMIT"))
            statements.push_back(statement);
    };
    for (std::size_t i = 0; i < AText.size(); ++i) {
        char c = AText[i];
        if (c == '\'') {
            std::size_t end = AText.find('\'', i + 1);
            end = end == std::string::npos ? AText.size() - 1 : end;
            current.append(AText, i, end - i + 1);
            i = end;
        } else if (c == '-' && i + 1 < AText.size() && AText[i + 1] == '-') {
            i = std::min(AText.find('\n', i), AText.size() - 1);
            current += '\n';
        } else if (c == ';') {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return statements;
}

TFixtureDatabase::TFixtureDatabase(std::initializer_list<std::string> AFixtures) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    FPath =
        DataFolder() + "/vanteo-test-" + std::to_string(random()) + "-" + std::to_string(counter++) + ".fdb";
    FLocation = "localhost:" + FPath;

    auto client = fb::DefaultClientLibrary({});
    std::string create = "CREATE DATABASE '" + FLocation + "' USER 'SYSDBA' PASSWORD '" + SysdbaPassword() +
                         "' DEFAULT CHARACTER SET WIN1252";
    fb::TStatusVector status{};
    fb::THandle database = 0, transaction = 0;
    client->Api().isc_dsql_execute_immediate(status.data(), &database, &transaction,
                                             static_cast<unsigned short>(create.size()), create.data(),
                                             fb::SqlDialect3, nullptr);
    if (fb::TClientLibrary::Failed(status))
        throw std::runtime_error("Could not create " + FLocation +
                                 " (is the server running? scripts/firebird.sh "
                                 "start): " +
                                 client->ErrorText(status));
    client->Api().isc_detach_database(status.data(), &database);

    for (const std::string& fixture : AFixtures) {
        std::string text = testsupport::ReadFile(std::string(VANTEO_FIREBIRD_FIXTURES_DIR) + "/" + fixture);
        if (text.empty())
            throw std::runtime_error("Fixture " + fixture + " is missing or empty");
        for (const std::string& statement : SplitStatements(text))
            Execute(statement);
    }
}

TFixtureDatabase::~TFixtureDatabase() {
    try {
        std::unique_ptr<TConnection> connection = Connect();
        fb::TStatusVector status{};
        connection->Client().Api().isc_drop_database(status.data(), connection->Handle());
        EXPECT_FALSE(fb::TClientLibrary::Failed(status))
            << "Could not drop " << FLocation << ": " << connection->Client().ErrorText(status);
    } catch (const std::exception& E) {
        ADD_FAILURE() << "Could not drop " << FLocation << ": " << E.what();
    }
}

std::unique_ptr<TConnection> TFixtureDatabase::Connect() const {
    return std::make_unique<TConnection>(nullptr, "localhost", FPath, KDefaultDatabasePort, "SYSDBA",
                                         SysdbaPassword());
}

void TFixtureDatabase::Execute(const std::string& AStatement) const {
    std::unique_ptr<TConnection> connection = Connect();
    TQuery query(nullptr, connection.get(), "");
    query.SetParamCheck(false);
    query.SQL().Add(AStatement);
    query.ExecSQL();
    query.Commit();
}

std::string TFixtureDatabase::Scalar(const std::string& AQuery) const {
    std::unique_ptr<TConnection> connection = Connect();
    TQuery query(nullptr, connection.get(), AQuery);
    query.Open();
    return query.IsEmpty() ? std::string("<no row>") : query.Fields(0).AsString();
}

void FirebirdTest::SetUp() {
    Logger::TLog::ReleaseInstance();
    TConfigController::ReleaseInstance();
    TServiceController::ReleaseInstance();
    platform::SetServiceControl(FScm);
    platform::SetExecutablePathOverride(FFolder / "bin/Watchwell.exe");
    // No point-of-sale installation unless a test makes one.
    SetWindowsFolderOverride(FFolder / "windows");
    std::string password = Scramble(SysdbaPassword());
    testsupport::WriteFile(FFolder / "bin/Vanteo.ini",
                           "[DATABASE]\r\nUsername=SYSDBA\r\nPassword=" + password +
                               "\r\nAdminUsername=SYSDBA\r\nAdminPassword=" + password + "\r\n");
    Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::TLevels::FromBits(0xFF), false);
}

void FirebirdTest::TearDown() {
    TServiceController::ReleaseInstance();
    TConfigController::ReleaseInstance();
    Logger::TLog::ReleaseInstance();
    SetWindowsFolderOverride(std::nullopt);
    platform::SetExecutablePathOverride("");
    platform::SetServiceControl({});
}

std::vector<std::string> FirebirdTest::LogEntries() const {
    return testsupport::LogEntries(Logger::TLog::Instance().FileName(platform::Now()));
}

std::string FirebirdTest::LogText() const {
    std::string text;
    for (const std::string& entry : LogEntries())
        text += entry + "\n";
    return text;
}

} // namespace firebirdtest
