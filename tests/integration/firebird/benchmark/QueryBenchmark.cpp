// Reading 1,000 companies: through TQuery (named fields, text converted to UTF-8) against the
// same statement run through the client's flat API by hand (positional buffers, the same
// conversion). Each is measured on a connection already open, and with the attachment each
// query of the system makes for itself.
#include "FirebirdSupport.h"

#include "platform/Win1252.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

using namespace Vanteo;
namespace fb = platform::firebird;

namespace {

constexpr int KCompanies = 1000;
const char* const KStatement = "SELECT EMPRESA_ID, NOM_EMPRESA, NUM_CNPJ, NUM_IE, CIDADE, UF, TIPO_EMPRESA "
                               "FROM EMPRESA WHERE SN_ATIVO = 1";

std::unique_ptr<firebirdtest::TFixtureDatabase> GDatabase;

std::unique_ptr<TConnection> Connect() {
    return std::make_unique<TConnection>(nullptr, "localhost", GDatabase->Path(), KDefaultDatabasePort,
                                         "SYSDBA", firebirdtest::SysdbaPassword());
}

// What a reader keeps of a row.
struct TRow {
    std::int32_t Id = 0;
    std::string Texts[6];
};

std::size_t ReadWithQuery(TConnection& AConnection) {
    TQuery query(nullptr, &AConnection, KStatement);
    query.Open();
    std::size_t rows = 0;
    for (; !query.Eof(); query.Next()) {
        TRow row;
        row.Id = query.FieldByName("EMPRESA_ID").AsInteger();
        row.Texts[0] = query.FieldByName("NOM_EMPRESA").AsString();
        row.Texts[1] = query.FieldByName("NUM_CNPJ").AsString();
        row.Texts[2] = query.FieldByName("NUM_IE").AsString();
        row.Texts[3] = query.FieldByName("CIDADE").AsString();
        row.Texts[4] = query.FieldByName("UF").AsString();
        row.Texts[5] = query.FieldByName("TIPO_EMPRESA").AsString();
        benchmark::DoNotOptimize(row);
        ++rows;
    }
    return rows;
}

void Check(const fb::TClientLibrary& AClient, const fb::TStatusVector& AStatus) {
    AClient.Check(AStatus);
}

// The same statement by hand: prepare, describe, one buffer per column, fetch, convert.
std::size_t ReadByHand(const fb::TClientLibrary& AClient, fb::THandle* ADatabase) {
    const fb::TClientApi& api = AClient.Api();
    fb::TStatusVector status{};
    fb::THandle transaction = 0, statement = 0;
    static const char tpb[] = {fb::TpbVersion3, fb::TpbWrite, fb::TpbReadCommitted, fb::TpbRecVersion, 7};
    fb::ISC_TEB teb{ADatabase, sizeof tpb, tpb};
    api.isc_start_multiple(status.data(), &transaction, 1, &teb);
    Check(AClient, status);
    api.isc_dsql_allocate_statement(status.data(), ADatabase, &statement);
    Check(AClient, status);
    constexpr int columns = 7;
    std::vector<std::uint64_t> storage((sizeof(fb::XSQLDA) + (columns - 1) * sizeof(fb::XSQLVAR)) / 8 + 1);
    auto* sqlda = reinterpret_cast<fb::XSQLDA*>(storage.data());
    sqlda->version = fb::SqldaVersion1;
    sqlda->sqln = columns;
    api.isc_dsql_prepare(status.data(), &transaction, &statement, 0, KStatement, fb::SqlDialect3, sqlda);
    Check(AClient, status);
    std::vector<std::vector<char>> buffers(columns);
    std::vector<std::int16_t> nulls(columns);
    for (int i = 0; i < columns; ++i) {
        fb::XSQLVAR& var = sqlda->sqlvar[i];
        buffers[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(var.sqllen) + 2);
        var.sqldata = buffers[static_cast<std::size_t>(i)].data();
        var.sqlind = &nulls[static_cast<std::size_t>(i)];
    }
    api.isc_dsql_execute(status.data(), &transaction, &statement, fb::SqldaVersion1, nullptr);
    Check(AClient, status);
    std::size_t rows = 0;
    while (api.isc_dsql_fetch(status.data(), &statement, fb::SqldaVersion1, sqlda) == 0) {
        TRow row;
        std::memcpy(&row.Id, sqlda->sqlvar[0].sqldata, sizeof row.Id);
        for (int i = 1; i < columns; ++i) {
            const fb::XSQLVAR& var = sqlda->sqlvar[i];
            if (nulls[static_cast<std::size_t>(i)] < 0)
                continue;
            std::string_view bytes;
            if ((var.sqltype & ~1) == fb::SqlVarying) {
                std::uint16_t length;
                std::memcpy(&length, var.sqldata, 2);
                bytes = std::string_view(var.sqldata + 2, length);
            } else {
                bytes = std::string_view(var.sqldata, static_cast<std::size_t>(var.sqllen));
                while (!bytes.empty() && bytes.back() == ' ')
                    bytes.remove_suffix(1);
            }
            row.Texts[i - 1] = platform::Win1252ToUtf8(bytes);
        }
        benchmark::DoNotOptimize(row);
        ++rows;
    }
    api.isc_dsql_free_statement(status.data(), &statement, fb::DsqlDrop);
    api.isc_commit_transaction(status.data(), &transaction);
    return rows;
}

void Expect(benchmark::State& AState, std::size_t ARows) {
    if (ARows != KCompanies)
        AState.SkipWithError("wrong number of rows");
}

void QueryOnOpenConnection(benchmark::State& AState) {
    std::unique_ptr<TConnection> connection = Connect();
    connection->Connect();
    for (auto _ : AState)
        Expect(AState, ReadWithQuery(*connection));
    AState.SetItemsProcessed(AState.iterations() * KCompanies);
}

void ByHandOnOpenConnection(benchmark::State& AState) {
    std::unique_ptr<TConnection> connection = Connect();
    connection->Connect();
    for (auto _ : AState)
        Expect(AState, ReadByHand(connection->Client(), connection->Handle()));
    AState.SetItemsProcessed(AState.iterations() * KCompanies);
}

void QueryWithItsOwnAttachment(benchmark::State& AState) {
    for (auto _ : AState) {
        std::unique_ptr<TConnection> connection = Connect();
        Expect(AState, ReadWithQuery(*connection));
    }
    AState.SetItemsProcessed(AState.iterations() * KCompanies);
}

void ByHandWithItsOwnAttachment(benchmark::State& AState) {
    const fb::TClientLibrary& client = *fb::DefaultClientLibrary({});
    std::string password = firebirdtest::SysdbaPassword();
    std::string dpb{fb::DpbVersion1, fb::DpbUserName, 6};
    dpb += "SYSDBA";
    dpb += {fb::DpbPassword, static_cast<char>(password.size())};
    dpb += password;
    dpb += {fb::DpbLcCtype, 7};
    dpb += "WIN1252";
    std::string target = GDatabase->Location();
    for (auto _ : AState) {
        fb::TStatusVector status{};
        fb::THandle database = 0;
        client.Api().isc_attach_database(status.data(), 0, target.c_str(), &database,
                                         static_cast<short>(dpb.size()), dpb.data());
        Check(client, status);
        Expect(AState, ReadByHand(client, &database));
        client.Api().isc_detach_database(status.data(), &database);
    }
    AState.SetItemsProcessed(AState.iterations() * KCompanies);
}

BENCHMARK(QueryOnOpenConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(ByHandOnOpenConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(QueryWithItsOwnAttachment)->Unit(benchmark::kMillisecond);
BENCHMARK(ByHandWithItsOwnAttachment)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GDatabase =
        std::make_unique<firebirdtest::TFixtureDatabase>(std::initializer_list<std::string>{"schema.sql"});
    GDatabase->Execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(KCompanies) +
        ") DO BEGIN INSERT INTO EMPRESA (EMPRESA_ID, NOM_EMPRESA, NUM_CNPJ, NUM_IE, CIDADE, UF, "
        "TIPO_EMPRESA, SN_ATIVO) VALUES (:I, 'Posto São João ' || :I, LPAD(:I, 14, '0'), "
        "'123.456.789.110', 'Ribeirão Preto', 'SP', IIF(:I = 1, 'M', 'F'), 1); I = I + 1; END "
        "END");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    GDatabase.reset();
    return 0;
}
