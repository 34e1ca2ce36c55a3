// The entity and controller bases, the configuration model and database locations.
#include "Vanteo.Controllers.h"
#include "Vanteo.Entities.Config.h"
#include "Vanteo.Utils.Database.h"
#include "platform/Exception.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vanteo;

namespace {

TEST(DatabaseLocationTest, SplitsHostAndPath) {
    struct TCase {
        std::string Location;
        std::string Host;
        std::string Path;
        std::string Database;
    };
    const TCase cases[] = {
        {"C:\\Dados\\BASE.FDB", "LOCALHOST", "C:\\Dados\\BASE.FDB", "LOCALHOST:C:\\Dados\\BASE.FDB"},
        {"servidor:C:\\Dados\\BASE.FDB", "servidor", "C:\\Dados\\BASE.FDB", "servidor:C:\\Dados\\BASE.FDB"},
        {"servidor/3051:D:\\x.fdb", "servidor/3051", "D:\\x.fdb", "servidor/3051:D:\\x.fdb"},
        {"BASE", "LOCALHOST", "BASE", "LOCALHOST:BASE"},
        // Only a backslash right after the colon marks a drive letter.
        {"C:/x.fdb", "C", "/x.fdb", "C:/x.fdb"},
        // The parts keep their blanks; the location text does not.
        {"  servidor:C:\\x.fdb  ", "  servidor", "C:\\x.fdb  ", "servidor:C:\\x.fdb"},
        {"  C:\\x.fdb\t", "LOCALHOST", "C:\\x.fdb", "LOCALHOST:C:\\x.fdb"},
        {"", "", "", ":"},
        {"   ", "", "", ":"},
        {":C:\\x.fdb", "", "C:\\x.fdb", ":C:\\x.fdb"},
        {"srv:", "srv", "", "srv:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("location '" + c.Location + "'");
        TDatabaseConfigEntity entity(nullptr);
        entity.SetDatabase(c.Location);
        EXPECT_EQ(entity.Hostname, c.Host);
        EXPECT_EQ(entity.Alias, c.Path);
        EXPECT_EQ(entity.Database(), c.Database);
        EXPECT_EQ(DatabaseHostOf(c.Location), c.Host);
        EXPECT_EQ(DatabasePathOf(c.Location), c.Path);
    }
}

TEST(DatabaseLocationTest, CutsThePathAt9999Characters) {
    std::string path(12000, 'p');
    EXPECT_EQ(DatabasePathOf("srv:" + path), path.substr(0, 9999));
}

TEST(DatabaseLocationTest, FindsLocationsWithoutRegardToTheCaseOfAToZ) {
    TDatabaseConfigList list;
    for (const char* location : {"srv:C:\\a.fdb", "C:\\X.FDB", "srv:C:\\Ação.fdb"}) {
        list.push_back(std::make_unique<TDatabaseConfigEntity>(nullptr));
        list.back()->SetDatabase(location);
    }
    EXPECT_EQ(IndexOfDatabase(list, "localhost:c:\\x.fdb"), 1);
    EXPECT_EQ(IndexOfDatabase(list, "SRV:c:\\A.FDB"), 0);
    // Letters outside A-Z are compared exactly.
    EXPECT_EQ(IndexOfDatabase(list, "srv:C:\\AÇÃO.fdb"), -1);
    EXPECT_EQ(IndexOfDatabase(list, "srv:C:\\AçãO.fdb"), 2);
    EXPECT_FALSE(ContainsDatabase(list, "other:C:\\a.fdb"));
    EXPECT_FALSE(ContainsDatabase(TDatabaseConfigList{}, ""));

    // An empty location reads ":" and matches another empty one.
    list.push_back(std::make_unique<TDatabaseConfigEntity>(nullptr));
    list.back()->SetDatabase("");
    EXPECT_EQ(IndexOfDatabase(list, ":"), 3);
}

TEST(EnvironmentTest, ConvertsToAndFromIntegers) {
    EXPECT_EQ(EnvironmentToInteger(TEnvironment::Debug), 0);
    EXPECT_EQ(EnvironmentToInteger(TEnvironment::Release), 1);
    EXPECT_EQ(IntegerToEnvironment(0), TEnvironment::Debug);
    for (int value : {1, 2, 7, -1, INT32_MIN})
        EXPECT_EQ(IntegerToEnvironment(value), TEnvironment::Release) << value;
    try {
        EnvironmentToInteger(static_cast<TEnvironment>(2));
        FAIL() << "expected a range error";
    } catch (const platform::ERangeError& E) {
        EXPECT_STREQ(E.what(), "Range check error");
    }
}

TEST(ConfigEntityTest, StartsWithTheCreationValuesAndOwnsItsParts) {
    TConfigEntity config(nullptr);
    EXPECT_EQ(config.GetOwner(), nullptr);
    EXPECT_EQ(config.Environment, TEnvironment::Debug);
    EXPECT_TRUE(config.Databases().empty());
    EXPECT_TRUE(config.TKWinIni.empty());
    EXPECT_TRUE(config.DefaultDatabase.empty());
    EXPECT_EQ(config.Proxy().GetOwner(), &config);
    EXPECT_EQ(config.Timers().GetOwner(), &config);
    EXPECT_EQ(config.Log().GetOwner(), &config);
    EXPECT_FALSE(config.Proxy().Active);
    EXPECT_EQ(config.Proxy().Port, 0);
    EXPECT_EQ(config.Timers().UploadDataInterval, 0u);
    EXPECT_EQ(config.Log().Levelling, Logger::TLevelling::Default);
    EXPECT_TRUE(config.Log().CustomLevels.Empty());
    EXPECT_FALSE(config.Log().UseUTC);
    EXPECT_EQ(config.Credentials().Username, "SYSDBA");
}

TEST(ConfigEntityTest, EntitiesHaveNoJsonForm) {
    TConfigEntity config(nullptr);
    TDatabaseConfigEntity database(&config);
    EXPECT_EQ(database.GetOwner(), &config);
    struct TCase {
        TCustomEntity* Entity;
        bool Write;
        const char* Message;
    };
    const TCase cases[] = {
        {&config, false, "GetJson not implemented in TConfigEntity"},
        {&config, true, "SetJson not implemented in TConfigEntity"},
        {&database, false, "GetJson not implemented in TDatabaseConfigEntity"},
        {&config.Proxy(), true, "SetJson not implemented in TProxyConfigEntity"},
    };
    for (const TCase& c : cases) {
        try {
            if (c.Write)
                c.Entity->SetJsonText("{}");
            else
                (void)c.Entity->Json();
            ADD_FAILURE() << "expected an error: " << c.Message;
        } catch (const platform::ENotImplemented& E) {
            EXPECT_STREQ(E.what(), c.Message);
        }
    }
}

TEST(CustomControllerTest, StartsAtZeroAndStampsTheTickCounter) {
    TConfigEntity owner(nullptr);
    TCustomController controller(&owner);
    EXPECT_EQ(controller.GetOwner(), &owner);
    EXPECT_EQ(controller.Interval, 0u);
    EXPECT_EQ(controller.LastExecution, 0u);
    platform::SetTickCountSource([] { return 0xFFFFFFF0u; });
    EXPECT_TRUE(controller.MarkExecuted());
    platform::SetTickCountSource({});
    EXPECT_EQ(controller.LastExecution, 0xFFFFFFF0u);
}

} // namespace
