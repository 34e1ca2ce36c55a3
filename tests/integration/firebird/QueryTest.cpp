// Connections, transactions and queries against the real server.
#include "FirebirdSupport.h"

#include "Vanteo.Core.Helper.Connection.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

using namespace Vanteo;
using firebirdtest::TFixtureDatabase;

namespace {

class QueryTest : public firebirdtest::FirebirdTest {
protected:
    // The number of attachments to the fixture database other than the asking one.
    int OtherAttachments(const TFixtureDatabase& ADatabase) {
        return std::stoi(ADatabase.Scalar(
            "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
            "MON$SYSTEM_FLAG = 0"));
    }
};

struct TFieldCase {
    const char* Field;
    const char* Text;
    std::int64_t Integer;
};

} // namespace

TEST_F(QueryTest, ReadsEveryColumnTypeAsTextIntegerAndDate) {
    TFixtureDatabase database({"tipos.sql"});
    TQuery query(nullptr, database.Location(), "SELECT * FROM TIPOS ORDER BY ID");
    query.Open();
    ASSERT_FALSE(query.IsEmpty());

    const TFieldCase cases[] = {
        {"ID", "1", 1},
        {"PEQUENO", "-12", -12},
        {"GRANDE", "9000000000", 9000000000},
        {"VALOR", "1234.5", 1235},
        {"REAL_DUPLO", "0.25", 0},
        {"FIXO", "AB", -1},
        {"TEXTO", "Ação – “café” € ÿ", -1},
        {"DATA", "2024-02-29", -1},
        {"HORA", "13:45:30.123", -1},
        {"MOMENTO", "1858-11-17 23:59:59.999", -1},
        {"LOGICO", "True", 1},
        {"NOTA", "Observação longa: São João", -1},
    };
    for (const TFieldCase& c : cases) {
        SCOPED_TRACE(c.Field);
        TField& field = query.FieldByName(c.Field);
        EXPECT_FALSE(field.IsNull());
        EXPECT_EQ(field.AsString(), c.Text);
        if (c.Integer != -1) {
            EXPECT_EQ(field.AsLargeInt(), c.Integer);
        }
    }
    EXPECT_EQ(query.FieldByName("DATA").AsDateTime(), (platform::TDateTime{2024, 2, 29, 0, 0, 0, 0}));
    EXPECT_EQ(query.FieldByName("HORA").AsDateTime(), (platform::TDateTime{1899, 12, 30, 13, 45, 30, 123}));
    EXPECT_EQ(query.FieldByName("MOMENTO").AsDateTime(),
              (platform::TDateTime{1858, 11, 17, 23, 59, 59, 999}));
    EXPECT_THROW(query.FieldByName("TEXTO").AsInteger(), platform::EConvertError);
    EXPECT_THROW(query.FieldByName("GRANDE").AsInteger(), platform::EConvertError);
    EXPECT_THROW(query.FieldByName("DATA").AsInteger(), platform::EConvertError);

    // NULL reads as the empty text, 0 and the zero date-time.
    query.Next();
    ASSERT_FALSE(query.Eof());
    for (const char* name :
         {"PEQUENO", "GRANDE", "VALOR", "FIXO", "TEXTO", "DATA", "MOMENTO", "LOGICO", "NOTA"}) {
        SCOPED_TRACE(name);
        TField& field = query.FieldByName(name);
        EXPECT_TRUE(field.IsNull());
        EXPECT_EQ(field.AsString(), "");
        EXPECT_EQ(field.AsInteger(), 0);
        EXPECT_EQ(field.AsDateTime(), platform::TDateTime{});
    }
    query.Next();
    EXPECT_TRUE(query.Eof());
}

// A fixed-point value read as an integer is rounded (half away from zero) with every digit,
// also where a double has no room for them (above 2^53).
TEST_F(QueryTest, ScaledNumbersReadAsIntegersKeepEveryDigit) {
    TFixtureDatabase database({});
    TQuery query(nullptr, database.Location(),
                 "SELECT CAST(9007199254740993.0 AS NUMERIC(18, 1)) ABOVE_2_53,"
                 " CAST(-9007199254740993.0 AS NUMERIC(18, 1)) BELOW_MINUS_2_53,"
                 " CAST(9223372036854775807 AS BIGINT) * CAST(0.1 AS NUMERIC(18, 1)) LARGEST,"
                 " (CAST(-9223372036854775807 AS BIGINT) - 1) * CAST(0.1 AS NUMERIC(18, 1)) SMALLEST,"
                 " CAST(2.5 AS NUMERIC(18, 1)) HALF_UP, CAST(-2.5 AS NUMERIC(18, 1)) HALF_DOWN,"
                 " CAST(0.49 AS NUMERIC(9, 2)) BELOW_HALF, CAST(-1234.5 AS NUMERIC(4, 1)) SMALL"
                 " FROM RDB$DATABASE");
    query.Open();
    const TFieldCase cases[] = {
        {"ABOVE_2_53", "9007199254740993", 9007199254740993},
        {"BELOW_MINUS_2_53", "-9007199254740993", -9007199254740993},
        {"LARGEST", "922337203685477580.7", 922337203685477581},
        {"SMALLEST", "-922337203685477580.8", -922337203685477581},
        {"HALF_UP", "2.5", 3},
        {"HALF_DOWN", "-2.5", -3},
        {"BELOW_HALF", "0.49", 0},
        {"SMALL", "-1234.5", -1235},
    };
    for (const TFieldCase& c : cases) {
        SCOPED_TRACE(c.Field);
        EXPECT_EQ(query.FieldByName(c.Field).AsString(), c.Text);
        EXPECT_EQ(query.FieldByName(c.Field).AsLargeInt(), c.Integer);
    }
}

TEST_F(QueryTest, FieldsByNameAndPosition) {
    TFixtureDatabase database({"tipos.sql"});
    TQuery query(nullptr, database.Location(), "SELECT ID, TEXTO AS Rotulo FROM TIPOS WHERE ID = 1");
    query.Open();
    ASSERT_EQ(query.FieldCount(), 2u);
    EXPECT_EQ(query.Fields(0).FieldName(), "ID");
    EXPECT_EQ(query.Fields(1).FieldName(), "ROTULO");
    EXPECT_EQ(&query.FieldByName("rotulo"), &query.Fields(1));
    EXPECT_EQ(query.FindField("NADA"), nullptr);
    try {
        query.FieldByName("NADA");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Field 'NADA' not found");
    }
    EXPECT_THROW(query.Fields(2), platform::EListError);
}

TEST_F(QueryTest, NamedParametersBindEveryPlaceAndKeepAccents) {
    TFixtureDatabase database({"schema.sql"});
    const std::string name = "Posto Ação – São João € “Ñ”";
    {
        TQuery insert(nullptr, database.Location(),
                      "INSERT INTO EMPRESA (EMPRESA_ID, NOM_EMPRESA, FANTASIA, NUM_CNPJ, SIGLA) "
                      "VALUES (:ID, :NOME, :NOME, :CNPJ, 'a:b')");
        ASSERT_EQ(insert.Params().size(), 3u);
        insert.ParamByName("id").SetAsInteger(7);
        insert.ParamByName("NOME").SetAsString(name);
        insert.ExecSQL();
        insert.Commit();
    }
    TQuery query(nullptr, database.Location(), "");
    query.SQL().Add("SELECT NOM_EMPRESA, FANTASIA, SIGLA, NUM_CNPJ FROM EMPRESA -- :COMENTARIO");
    query.SQL().Add("WHERE EMPRESA_ID = :ID AND NOM_EMPRESA = :NOME /* :OUTRO */ AND ':X' = ':X'");
    ASSERT_EQ(query.Params().size(), 2u);
    query.ParamByName("ID").SetAsString("7");
    query.ParamByName("NOME").SetAsString(name);
    query.Open();
    ASSERT_FALSE(query.IsEmpty());
    EXPECT_EQ(query.FieldByName("NOM_EMPRESA").AsString(), name);
    EXPECT_EQ(query.FieldByName("FANTASIA").AsString(), name);
    EXPECT_EQ(query.FieldByName("SIGLA").AsString(), "a:b");
    EXPECT_TRUE(query.FieldByName("NUM_CNPJ").IsNull());
    EXPECT_THROW(query.ParamByName("COMENTARIO"), EDatabaseError);
}

TEST_F(QueryTest, CharactersOutsideWin1252BecomeQuestionMarks) {
    TFixtureDatabase database({"schema.sql"});
    TQuery insert(nullptr, database.Location(),
                  "INSERT INTO EMPRESA (EMPRESA_ID, NOM_EMPRESA) VALUES (1, :NOME)");
    insert.ParamByName("NOME").SetAsString("Łódź 中");
    insert.ExecSQL();
    insert.Commit();
    EXPECT_EQ(database.Scalar("SELECT NOM_EMPRESA FROM EMPRESA"), "?ód? ?");
}

TEST_F(QueryTest, NothingIsCommittedUnlessAsked) {
    TFixtureDatabase database({"schema.sql"});
    auto insert = [&](int AId, bool ACommit) {
        TQuery query(nullptr, database.Location(), "INSERT INTO EMPRESA (EMPRESA_ID) VALUES (:ID)");
        query.ParamByName("ID").SetAsInteger(AId);
        query.ExecSQL();
        EXPECT_TRUE(query.InTransaction());
        if (ACommit)
            query.Commit();
        EXPECT_EQ(query.InTransaction(), !ACommit);
    };
    insert(1, false);
    insert(2, true);
    {
        TQuery query(nullptr, database.Location(), "INSERT INTO EMPRESA (EMPRESA_ID) VALUES (3)");
        query.ExecSQL();
        query.Rollback();
        EXPECT_FALSE(query.InTransaction());
        // Without an active transaction both do nothing.
        query.Commit();
        query.Rollback();
    }
    EXPECT_EQ(database.Scalar("SELECT LIST(EMPRESA_ID) FROM EMPRESA"), "2");
}

TEST_F(QueryTest, QueryOwnsTheConnectionItMadeAndLeavesAGivenOneOpen) {
    TFixtureDatabase database({"schema.sql"});
    {
        TQuery query(nullptr, database.Location(), "SELECT COUNT(*) FROM EMPRESA");
        query.Open();
        EXPECT_EQ(OtherAttachments(database), 1);
    }
    EXPECT_EQ(OtherAttachments(database), 0);

    TConnection connection(nullptr, database.Location());
    EXPECT_FALSE(connection.Connected()); // opened on first use
    {
        TQuery query(nullptr, &connection, "SELECT COUNT(*) FROM EMPRESA");
        query.Open();
        EXPECT_EQ(query.Fields(0).AsInteger(), 0);
    }
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(OtherAttachments(database), 1);

    // Queries sharing one transaction see each other's uncommitted rows.
    TTransaction transaction(nullptr, &connection);
    TQuery write(nullptr, &transaction, "INSERT INTO EMPRESA (EMPRESA_ID) VALUES (5)");
    write.ExecSQL();
    TQuery read(nullptr, &transaction, "SELECT COUNT(*) FROM EMPRESA");
    read.Open();
    EXPECT_EQ(read.Fields(0).AsInteger(), 1);
    EXPECT_EQ(database.Scalar("SELECT COUNT(*) FROM EMPRESA"), "0");
}

TEST_F(QueryTest, FirstRunsTheStatementAgain) {
    TFixtureDatabase database({"schema.sql", "empresas.sql"});
    TQuery query(nullptr, database.Location(), "SELECT EMPRESA_ID FROM EMPRESA ORDER BY EMPRESA_ID");
    query.Open();
    std::vector<int> ids;
    for (query.First(); !query.Eof(); query.Next())
        ids.push_back(query.Fields(0).AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
    query.First();
    EXPECT_EQ(query.Fields(0).AsInteger(), 1);
    query.Close();
    EXPECT_FALSE(query.Active());
    EXPECT_TRUE(query.Eof());
}

TEST_F(QueryTest, UnreachableDatabasesRaiseTheServersError) {
    struct TCase {
        std::string Location;
        std::string Fragment;
    };
    const TCase cases[] = {
        {"localhost:/sem/tal/base.fdb", "/sem/tal/base.fdb"},
        // Nothing listens on port 1 of this computer.
        {"127.0.0.1/1:/sem/tal/base.fdb", "127.0.0.1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Location);
        TQuery query(nullptr, c.Location, "SELECT 1 FROM RDB$DATABASE");
        try {
            query.Open();
            ADD_FAILURE() << "no error";
        } catch (const EFirebirdError& E) {
            EXPECT_NE(std::string(E.what()).find(c.Fragment), std::string::npos) << E.what();
            EXPECT_NE(E.ErrorCode(), 0);
        }
        TConnection connection(nullptr, c.Location);
        EXPECT_FALSE(connection.IsOnline());
    }
}

TEST_F(QueryTest, WrongAccountIsRefused) {
    TFixtureDatabase database({"schema.sql"});
    testsupport::WriteFile(FFolder / "bin/Vanteo.ini", "[DATABASE]\r\nUsername=SYSDBA\r\n");
    // Without a password in the file the built-in one is used, which this server does not have.
    TConnection connection(nullptr, database.Location());
    EXPECT_EQ(connection.Password, KDefaultDatabasePassword);
    EXPECT_THROW(connection.Connect(), EFirebirdError);
    EXPECT_FALSE(connection.IsOnline());
}

TEST_F(QueryTest, StatementErrorsComeFromTheServer) {
    TFixtureDatabase database({"schema.sql"});
    TQuery query(nullptr, database.Location(), "SELECT NADA FROM EMPRESA");
    try {
        query.Open();
        FAIL() << "no error";
    } catch (const EFirebirdError& E) {
        EXPECT_EQ(E.SqlCode(), -206);
        EXPECT_NE(std::string(E.what()).find("NADA"), std::string::npos) << E.what();
    }
    // The query is usable again with a good statement.
    query.SQL().SetText("SELECT COUNT(*) FROM EMPRESA");
    query.Open();
    EXPECT_EQ(query.Fields(0).AsInteger(), 0);
}

TEST_F(QueryTest, DatabaseFileNameAsTheServerReportsIt) {
    TFixtureDatabase database({"schema.sql"});
    TDatabaseConfigEntity entity(nullptr);
    entity.SetDatabase(database.Location());
    std::unique_ptr<TConnection> connection = TConnectionHelper::Create(nullptr, entity);
    EXPECT_EQ(connection->Server, "localhost");
    EXPECT_EQ(TConnectionHelper::GetDatabaseFileName(*connection), database.Path());
    EXPECT_EQ(ConfigController().GetFileName(entity), database.Path());
}

TEST_F(QueryTest, AZeroLengthTextColumnReadsAsEmptyText) {
    TFixtureDatabase database({"schema.sql"});
    TQuery query(nullptr, database.Location(), "SELECT '' AS VAZIO, 'a' AS LETRA FROM RDB$DATABASE");
    query.Open();
    EXPECT_FALSE(query.FieldByName("VAZIO").IsNull());
    EXPECT_EQ(query.FieldByName("VAZIO").AsString(), "");
    EXPECT_EQ(query.FieldByName("LETRA").AsString(), "a");
}

// A statement the server refuses to prepare is freed at once: the server keeps nothing of it
// for the rest of the attachment, however many fail on one connection.
TEST_F(QueryTest, FailedPreparesLeaveNothingBehindOnTheConnection) {
    TFixtureDatabase database({"schema.sql"});
    TConnection connection(nullptr, database.Location());
    auto used = [&] {
        TQuery query(nullptr, &connection,
                     "SELECT U.MON$MEMORY_USED FROM MON$ATTACHMENTS A JOIN MON$MEMORY_USAGE U "
                     "ON U.MON$STAT_ID = A.MON$STAT_ID WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
        query.Open();
        return query.Fields(0).AsLargeInt();
    };
    auto fail = [&](int ATimes) {
        for (int i = 0; i < ATimes; ++i) {
            TQuery query(nullptr, &connection, "SELECT NADA FROM EMPRESA");
            EXPECT_THROW(query.Open(), EFirebirdError);
        }
    };
    fail(50);
    const std::int64_t before = used();
    fail(1000);
    const std::int64_t after = used();
    EXPECT_LT(after - before, 64 * 1024) << "before " << before << ", after " << after;
}
