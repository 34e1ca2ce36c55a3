// Test support for the real Firebird server on loopback: fixture databases made from the
// SQL files of tests/fixtures/firebird, and a test base that places the program in a
// temporary folder whose Vanteo.ini holds the server's SYSDBA account.
//
// The server is started by scripts/test.sh (scripts/firebird.sh start). The databases live in
// the folder that script prepares for the server (VANTEO_FIREBIRD_DATA overrides it); the
// SYSDBA password is read from the server package's password file (VANTEO_FIREBIRD_PASSWORD
// overrides it).
#pragma once

#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Core.Connection.h"
#include "Vanteo.Utils.Crypt.h"
#include "Vanteo.Utils.h"
#include "platform/FirebirdClient.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace firebirdtest {

inline std::string Environment(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? value : "";
}

// The SYSDBA password of the server under test.
inline std::string SysdbaPassword() {
    std::string fromEnvironment = Environment("VANTEO_FIREBIRD_PASSWORD");
    if (!fromEnvironment.empty())
        return fromEnvironment;
    // The package writes shell assignments: ISC_PASSWORD="...".
    std::string text = testsupport::ReadFile(VANTEO_FIREBIRD_PASSWORD_FILE);
    std::size_t at = text.find("ISC_PASSWORD=");
    if (at == std::string::npos)
        return {};
    std::string value = text.substr(at + 13, text.find_first_of("\r\n", at) - at - 13);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// The folder of test databases, as the server sees it.
inline std::string DataFolder() {
    std::string fromEnvironment = Environment("VANTEO_FIREBIRD_DATA");
    return fromEnvironment.empty() ? std::string("/tmp/vanteo-firebird/data") : fromEnvironment;
}

// Statements of a fixture file: split at ";" outside literals and comments, COMMIT left out
// (the loader commits after every statement).
std::vector<std::string> SplitStatements(const std::string& AText);

// A database made from fixture files for one test, dropped when the test ends.
class TFixtureDatabase {
public:
    explicit TFixtureDatabase(std::initializer_list<std::string> AFixtures);
    ~TFixtureDatabase();
    TFixtureDatabase(const TFixtureDatabase&) = delete;
    TFixtureDatabase& operator=(const TFixtureDatabase&) = delete;

    // "localhost:<path>", the form the point-of-sale ini file gives.
    const std::string& Location() const { return FLocation; }
    const std::string& Path() const { return FPath; }
    // Runs one statement on a connection of its own and commits it.
    void Execute(const std::string& AStatement) const;
    // The first column of the first row of a query, as text.
    std::string Scalar(const std::string& AQuery) const;

private:
    std::unique_ptr<Vanteo::TConnection> Connect() const;
    std::string FPath;
    std::string FLocation;
};

// The program in a temporary folder (<tmp>/bin/Watchwell.exe) with a Vanteo.ini that holds the
// server's account, an empty stand-in service manager, and a log that takes every level.
class FirebirdTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log's entries: level icon, blank, "TClass.Method: text".
    std::vector<std::string> LogEntries() const;
    std::string LogText() const;

    testsupport::TTempFolder FFolder;
    std::shared_ptr<platform::TServiceControlStandIn> FScm =
        std::make_shared<platform::TServiceControlStandIn>();
};

} // namespace firebirdtest
