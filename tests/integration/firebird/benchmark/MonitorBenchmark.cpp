// A monitoring run over three databases of 1,000 active companies each, against the same
// company statements run alone through the same client (each statement opened on its own
// attachment and every row read, as the run does). The run also reads the versions, builds the
// 3,000 records, logs each step and posts the list: to a sink that answers at once (the base
// address the benchmark is given, VANTEO_BENCHMARK_SINK) and to the stand-in monitoring
// service that checks and stores it (VANTEO_BENCHMARK_SERVICE). The log takes the product's
// default levels (every step of every company is a Debug entry), and for comparison the
// levels without Debug. Shows each run's cost as a multiple of the statements alone ("ratio").
#include "FirebirdSupport.h"

#include "Vanteo.Controllers.Monitor.h"
#include "Vanteo.DataAccess.PerfilRegistro.h"
#include "Vanteo.Utils.Http.h"
#include "platform/ServiceControlStandIn.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace Vanteo;

namespace {

constexpr int KDatabases = 3;
constexpr int KCompanies = 1000;

std::vector<std::unique_ptr<firebirdtest::TFixtureDatabase>> GDatabases;
std::unique_ptr<testsupport::TTempFolder> GFolder;

std::string Fixture(const char* AName) {
    return std::string(VANTEO_VERSION_FIXTURES_DIR) + "/" + AName + ".exe";
}

// The installation: the program's folder with its Vanteo.ini and Steerwell, TKWin.ini listing
// the databases, TKSOA and the suite's services registered with executables that carry a
// version.
void Install() {
    GFolder = std::make_unique<testsupport::TTempFolder>();
    const testsupport::TTempFolder& folder = *GFolder;
    platform::SetExecutablePathOverride(folder / "bin/Watchwell.exe");
    SetWindowsFolderOverride(folder / "windows");
    testsupport::WriteFile(folder / "bin/Vanteo.ini", "[DATABASE]\r\nUsername=SYSDBA\r\nPassword=" +
                                                          Scramble(firebirdtest::SysdbaPassword()) + "\r\n");
    testsupport::WriteFile(folder / "windows/TKWin.ini",
                           "[Instalacao]\r\nDiretorio=" + (folder / "pos") + "\r\n");
    std::string tkwin = "[BDadosConfig]\r\nBDadosPadrao=Base0\r\n[BDados]\r\n";
    for (std::size_t i = 0; i < GDatabases.size(); ++i)
        tkwin += "Base" + std::to_string(i) + "=" + GDatabases[i]->Location() + "\r\n";
    testsupport::WriteFile(folder / "pos/config/TKWin.ini", tkwin);
    testsupport::WriteFile(folder / "pos/TKSOA/TKSOA.INI", "[GERAL]\r\nVersaoNfe=4.00\r\n");
    std::filesystem::copy_file(Fixture("full"), testsupport::FromUtf8(folder / "pos/TKSOA/TKSOA.EXE"));
    std::filesystem::copy_file(Fixture("fourpart"), testsupport::FromUtf8(folder / "bin/Steerwell.exe"));
    auto scm = std::make_shared<platform::TServiceControlStandIn>();
    auto add = [&](const char* AName, const std::string& ABinaryPath) {
        platform::TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName;
        service.State = platform::scm::Running;
        service.BinaryPath = ABinaryPath;
        scm->Add(service);
    };
    for (const char* name : {"DatawellService", "FetchwellService", "RenewellService", "RenewguardService"}) {
        std::string program = std::string(name).substr(0, std::string(name).size() - 7) + ".exe";
        std::filesystem::copy_file(Fixture("full"), testsupport::FromUtf8(folder / ("bin/" + program)));
        add(name, folder / ("bin/" + program));
    }
    add("WatchwellService", folder / "bin/Watchwell.exe");
    add("svcTKSOA", "\"" + (folder / "pos/TKSOA/TKSOA.EXE") + "\" -s");
    platform::SetServiceControl(scm);
}

// The company statement of one database alone: its own attachment, every row and column read.
std::size_t ReadCompanies(const std::string& ADatabase) {
    TQuery query(nullptr, ADatabase, "");
    AddCompanyStatement(query.SQL(), true);
    query.Open();
    std::size_t rows = 0;
    for (; !query.Eof(); query.Next(), ++rows) {
        benchmark::DoNotOptimize(query.FieldByName("EMPRESA_ID").AsInteger());
        for (const char* column : {"NOM_EMPRESA", "NUM_CNPJ", "NUM_IE", "CIDADE", "UF", "TIPO_EMPRESA",
                                   "CNPJ_MATRIZ", "VERSAO_TKWIN", "VERSAO_IBPT"})
            benchmark::DoNotOptimize(query.FieldByName(column).AsString());
        benchmark::DoNotOptimize(query.FieldByName("DATA_VENCIMENTO_IBPT").AsDateTime());
    }
    return rows;
}

std::size_t StatementsAlone() {
    std::size_t rows = 0;
    for (const auto& database : GDatabases)
        rows += ReadCompanies(database->Location());
    return rows;
}

bool MonitoringRunAlone() {
    TMonitorController controller(nullptr);
    return controller.DoExecute() && controller.Empresas.Count() == KDatabases * KCompanies;
}

double Seconds(const std::function<void()>& AAction) {
    const auto start = std::chrono::steady_clock::now();
    AAction();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times the statements alone and a run, in turns first one then the other, so
// that the load of a shared machine weighs on both alike. The time shown is the run's; the
// counters give the statements' time and the run's as a multiple of it.
// AState.range(0): 0 the sink, 1 the stand-in service; range(1): 1 with Debug entries.
void MonitoringRun(benchmark::State& AState) {
    const char* address =
        std::getenv(AState.range(0) == 0 ? "VANTEO_BENCHMARK_SINK" : "VANTEO_BENCHMARK_SERVICE");
    if (!address || !*address)
        return AState.SkipWithError("no address given (scripts/benchmark.sh gives them)");
    SetBaseUrlOverride(TEnvironment::Release, "", address);
    Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::TLevels::FromBits(AState.range(1) ? 0xFE : 0x7E),
                         false);
    double statements = 0, runs = 0;
    bool statementsFirst = true;
    for (auto _ : AState) {
        double run = 0;
        auto timeStatements = [&] {
            statements += Seconds([&] {
                if (StatementsAlone() != KDatabases * KCompanies)
                    AState.SkipWithError("wrong number of rows");
            });
        };
        if (statementsFirst)
            timeStatements();
        run = Seconds([&] {
            if (!MonitoringRunAlone())
                AState.SkipWithError("the run did not deliver every company");
        });
        if (!statementsFirst)
            timeStatements();
        statementsFirst = !statementsFirst;
        runs += run;
        AState.SetIterationTime(run);
    }
    AState.counters["statements_ms"] =
        benchmark::Counter(statements * 1000, benchmark::Counter::kAvgIterations);
    AState.counters["ratio"] = statements > 0 ? runs / statements : 0;
}

BENCHMARK(MonitoringRun)
    ->ArgNames({"service", "debug"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 0; i < KDatabases; ++i) {
        GDatabases.push_back(std::make_unique<firebirdtest::TFixtureDatabase>(
            std::initializer_list<std::string>{"schema.sql", "perfil-registro.sql", "ibpt.sql"}));
        const std::string first = std::to_string(i * KCompanies + 1);
        GDatabases.back()->Execute(
            "EXECUTE BLOCK AS DECLARE I INTEGER = " + first + "; BEGIN WHILE (I < " + first + " + " +
            std::to_string(KCompanies) +
            ") DO BEGIN INSERT INTO EMPRESA (EMPRESA_ID, NOM_EMPRESA, NUM_CNPJ, NUM_IE, CIDADE, UF, "
            "TIPO_EMPRESA, SN_ATIVO) VALUES (:I, 'Posto São João ' || :I, LPAD(:I, 14, '0'), "
            "'123.456.789.110', 'Ribeirão Preto', 'SP', IIF(:I = " +
            first + ", 'M', 'F'), 1); I = I + 1; END END");
    }
    Install();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::SetServiceControl({});
    GDatabases.clear();
    return 0;
}
