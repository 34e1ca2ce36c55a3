// The monitor's collection from real databases: every database of the installation in
// order, the first to list a company wins, a database that fails or cannot be reached is an
// Error entry and the others are still read and posted, and a run that missed a database, or
// whose list could not be delivered, fails. The upload itself is tested end to end against the stand-in
// service.
#include "FirebirdSupport.h"

#include "Vanteo.Controllers.Monitor.h"
#include "Vanteo.Utils.Database.h"
#include "Vanteo.Utils.Http.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>

using namespace Vanteo;
using firebirdtest::TFixtureDatabase;

namespace {

const std::string KUnreachable = "localhost:/sem/tal/base.fdb";
// Nothing listens there: the upload is refused at once.
const std::string KNoService = "http://127.0.0.1:1";

class MonitorCollectionTest : public firebirdtest::FirebirdTest {
protected:
    void SetUp() override {
        FirebirdTest::SetUp();
        SetBaseUrlOverride(TEnvironment::Release, "", KNoService);
    }
    void TearDown() override {
        SetBaseUrlOverride(TEnvironment::Release, "", "");
        FirebirdTest::TearDown();
    }

    // The installation's databases, the first one the default.
    void Install(const std::vector<std::string>& ALocations) {
        const std::string pos = FFolder / "pos";
        testsupport::WriteFile(FFolder / "windows/TKWin.ini", "[Instalacao]\r\nDiretorio=" + pos + "\r\n");
        std::string ini = "[BDadosConfig]\r\nBDadosPadrao=Base0\r\n[BDados]\r\n";
        for (std::size_t i = 0; i < ALocations.size(); ++i)
            ini += "Base" + std::to_string(i) + "=" + ALocations[i] + "\r\n";
        testsupport::WriteFile(FFolder / "pos/config/TKWin.ini", ini);
    }

    std::vector<std::string> Entries(const std::string& APrefix) const {
        std::vector<std::string> found;
        for (const std::string& entry : LogEntries())
            if (entry.rfind(APrefix, 0) == 0)
                found.push_back(entry);
        return found;
    }
};

std::vector<std::int32_t> Ids(const TEmpresaJsonList& AList) {
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < AList.Count(); ++i)
        ids.push_back(AList[i].Id);
    return ids;
}

} // namespace

TEST_F(MonitorCollectionTest, EveryDatabaseIsReadInOrderAndAFailingOneEndsOnlyItself) {
    TFixtureDatabase first({"schema.sql", "perfil-registro.sql", "empresas.sql", "ibpt.sql"});
    TFixtureDatabase failing({"schema.sql", "perfil-registro-invalido.sql", "empresas-terceira-base.sql"});
    TFixtureDatabase old({"schema.sql", "perfil-registro-antigo.sql", "empresas-outra-base.sql"});
    Install({first.Location(), failing.Location(), KUnreachable, old.Location()});
    const platform::TDateTime before = platform::Now();

    TMonitorController controller(nullptr);
    EXPECT_FALSE(controller.DoExecute());

    // Company 1 of the last database is the first one's again: the first listed wins.
    ASSERT_EQ(Ids(controller.Empresas), (std::vector<std::int32_t>{1, 2, 3, 8}));
    const TEmpresaJson& matriz = controller.Empresas[0];
    EXPECT_EQ(matriz.RazaoSocial, "Posto São João Ltda");
    EXPECT_EQ(matriz.Cidade, "São Paulo");
    EXPECT_EQ(matriz.MatrizFilial, "M");
    EXPECT_EQ(matriz.CNPJMatriz, "11.222.333/0001-81");
    EXPECT_EQ(matriz.VersaoTKWIN, "9.0.3.0");
    EXPECT_EQ(matriz.VersaoIBPT, "24.2.B");
    EXPECT_EQ(matriz.VencimentoIBPT, (platform::TDateTime{2024, 12, 31}));
    EXPECT_GE(platform::IsoText(matriz.UltimaAtualizacaoDados), platform::IsoText(before));
    EXPECT_EQ(controller.Empresas[2].IE, "");
    const TEmpresaJson& copia = controller.Empresas[3];
    EXPECT_EQ(copia.RazaoSocial, "Posto Estrada Nova (cópia)");
    EXPECT_EQ(copia.MatrizFilial, "F");
    EXPECT_EQ(copia.CNPJMatriz, "22.333.444/0001-09");
    // From the last script's name 09000300.
    EXPECT_EQ(copia.VersaoTKWIN, "9.0.3.0");
    EXPECT_EQ(copia.VersaoIBPT, "");
    EXPECT_EQ(copia.VencimentoIBPT, platform::TDateTime{});
    for (std::size_t i = 0; i < controller.Empresas.Count(); ++i) {
        EXPECT_EQ(controller.Empresas[i].VersaoTKCDA, "");
        EXPECT_EQ(controller.Empresas[i].VencimentoTKWIN, platform::TDateTime{});
        EXPECT_EQ(controller.Empresas[i].VersaoSteerwell, "0.0.0");
    }

    // One Error entry per failing database, naming it (a server's message may take several
    // lines), and one for the upload.
    std::vector<std::string> errors;
    for (const std::string& entry : Entries("(x) "))
        if (std::regex_search(
                entry, std::regex("^\\(x\\) TMonitorController\\.\\w+: (Erro ao ler|A base|Os dados)")))
            errors.push_back(entry);
    ASSERT_EQ(errors.size(), 3u) << LogText();
    EXPECT_EQ(errors[0],
              "(x) TMonitorController.SetEmpresa: Erro ao ler a base de dados " + failing.Location() +
                  "; as demais empresas dela foram ignoradas: EConvertError: Invalid version - aj.us.te._d");
    EXPECT_EQ(errors[1].rfind("(x) TMonitorController.SetEmpresa: A base de dados " + KUnreachable +
                                  " não pôde ser lida: EFirebirdError: ",
                              0),
              0u)
        << errors[1];
    EXPECT_EQ(errors[2].rfind("(x) TMonitorController.SendData: Os dados não foram entregues à monitoria "
                              "(http://127.0.0.1:1/api/Monitoramento/Empresas): Error on request: ",
                              0),
              0u)
        << errors[2];
    // What was read is posted, and the run fails: two databases were not read.
    EXPECT_EQ(Entries("( ) TMonitorController.DoExecute: Enviando dados para monitoria").size(), 1u);
    EXPECT_EQ(
        Entries("(x) TMonitorController.DoExecute: "),
        std::vector<std::string>{"(x) TMonitorController.DoExecute: 2 das 4 bases de dados configuradas "
                                 "não puderam ser lidas: as empresas das demais são enviadas e a "
                                 "execução termina com erro"});
    EXPECT_EQ(Entries("( ) TMonitorController.AddEmpresas: Já estava add").size(), 1u);
    // Id 1 of the last database is another company: kept out of the list, but seen in the log.
    EXPECT_EQ(Entries("(!) TMonitorController.AddEmpresas: "),
              (std::vector<std::string>{
                  "(!) TMonitorController.AddEmpresas: A empresa 1 de CNPJ 22.333.444/0001-09 "
                  "foi descartada: o mesmo Id já foi lido com o CNPJ 11.222.333/0001-81"}));
}

TEST_F(MonitorCollectionTest, AnIdDeliveredTwiceWithTheSameCnpjIsNoWarning) {
    TFixtureDatabase first({"schema.sql", "perfil-registro.sql", "empresas.sql"});
    TFixtureDatabase again({"schema.sql", "perfil-registro.sql", "empresas.sql"});
    Install({first.Location(), again.Location()});
    TMonitorController controller(nullptr);
    controller.DoExecute();
    EXPECT_EQ(Ids(controller.Empresas), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(Entries("( ) TMonitorController.AddEmpresas: Já estava add").size(), 3u);
    EXPECT_EQ(Entries("(!) TMonitorController.AddEmpresas: "), std::vector<std::string>{});
}

// Databases are configured but none could be read: an empty list would tell the monitoring
// service that the installation has no companies. Nothing is posted and the run fails.
TEST_F(MonitorCollectionTest, DatabasesOfWhichNoneCanBeReadPostNothing) {
    // A statement that fails on a database that can be attached (no EMPRESA table).
    TFixtureDatabase empty({"perfil-registro.sql"});
    Install({KUnreachable, empty.Location()});
    TMonitorController controller(nullptr);
    EXPECT_FALSE(controller.DoExecute());
    EXPECT_EQ(controller.Empresas.Count(), 0u);
    EXPECT_EQ(Entries("( ) TMonitorController.DoExecute: Enviando dados para monitoria").size(), 0u);
    EXPECT_EQ(Entries("(x) TMonitorController.SendData").size(), 0u);
    EXPECT_EQ(Entries("(x) TMonitorController.DoExecute: "),
              (std::vector<std::string>{"(x) TMonitorController.DoExecute: Nenhuma das 2 bases de dados "
                                        "configuradas pôde ser lida: nada foi enviado à monitoria"}));
}

TEST_F(MonitorCollectionTest, EachCompanyIsLoggedStepByStep) {
    TFixtureDatabase database({"schema.sql", "perfil-registro.sql", "empresas.sql"});
    Install({database.Location()});
    TMonitorController controller(nullptr);
    controller.DoExecute();

    std::vector<std::string> entries = Entries("( ) TMonitorController.");
    const auto first =
        std::find(entries.begin(), entries.end(), "( ) TMonitorController.SetEmpresa: Próxima empresa");
    ASSERT_NE(first, entries.end()) << LogText();
    entries.erase(first + 1, entries.end());
    const std::string path = DatabasePathOf(database.Location());
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "( ) TMonitorController.DoExecute: Carregando BDados de TKWin.Ini",
                           "( ) TMonitorController.DoExecute: Carregando empresas BDados (" + path + ")",
                           "( ) TMonitorController.SetEmpresa: Cria empresa vazia",
                           "( ) TMonitorController.SetEmpresa: Alimenta dados empresa",
                           "( ) TMonitorController.SetEmpresa: Carregando dados da empresa 1",
                           "( ) TMonitorController.SetEmpresa: Carregando versão do Steerwell",
                           "( ) TMonitorController.SetEmpresa: Carregando versão do Datawell",
                           "( ) TMonitorController.SetEmpresa: Carregando versão do Fetchwell",
                           "( ) TMonitorController.SetEmpresa: Carregando versão do Watchwell",
                           "( ) TMonitorController.SetEmpresa: Carregando versão do Renewell",
                           "( ) TMonitorController.SetEmpresa: Carregando versão do Renewguard",
                           "( ) TMonitorController.SetEmpresa: Adicionando dados da empresa",
                           "( ) TMonitorController.AddEmpresas: Verifica se já add",
                           "( ) TMonitorController.AddEmpresas: Add empresa",
                           "( ) TMonitorController.AddEmpresas: Empresa add",
                           "( ) TMonitorController.SetEmpresa: Próxima empresa",
                       }));
    EXPECT_EQ(Entries("( ) TMonitorController.SetEmpresa: Cria empresa vazia").size(), 3u);
    EXPECT_EQ(Entries("( ) TMonitorController.DoExecute: Enviando dados para monitoria").size(), 1u);
}

// A database counts as read only when its statement ran to its end: one whose first row
// fails gave nothing, and an empty list would tell the monitoring service that the
// installation has no companies.
TEST_F(MonitorCollectionTest, ADatabaseWhoseFirstRowFailsIsNotRead) {
    const struct {
        const char* What;
        std::initializer_list<std::string> Fixtures;
        bool RefuseServiceManager;
    } cases[] = {
        {"a version text that cannot be read",
         {"schema.sql", "perfil-registro-invalido.sql", "empresas.sql"},
         false},
        {"the service manager refuses the version read",
         {"schema.sql", "perfil-registro.sql", "empresas.sql"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TFixtureDatabase database(c.Fixtures);
        Install({database.Location()});
        const std::size_t before = LogEntries().size();
        if (c.RefuseServiceManager)
            FScm->Refuse(platform::TServiceControlStandIn::TCall::OpenManager, 5 /* access denied */);
        TMonitorController controller(nullptr);
        EXPECT_FALSE(controller.DoExecute());
        FScm->ClearRefusals();
        const std::vector<std::string> all = LogEntries();
        const std::vector<std::string> run(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        auto count = [&](const std::string& APrefix) {
            return std::count_if(run.begin(), run.end(),
                                 [&](const auto& E) { return E.rfind(APrefix, 0) == 0; });
        };
        EXPECT_EQ(controller.Empresas.Count(), 0u);
        EXPECT_EQ(count("( ) TMonitorController.DoExecute: Enviando dados para monitoria"), 0);
        EXPECT_EQ(
            count("(x) TMonitorController.SetEmpresa: Erro ao ler a base de dados " + database.Location()),
            1);
        EXPECT_EQ(
            count("(x) TMonitorController.DoExecute: Nenhuma das 1 bases de dados configuradas pôde ser "
                  "lida: nada foi enviado à monitoria"),
            1);
    }
}

// The empty list goes only when the point-of-sale TKWin.ini was read and lists no database.
TEST_F(MonitorCollectionTest, AnInstallationWithoutDatabasesPostsTheEmptyListWithAWarning) {
    Install({});
    TMonitorController controller(nullptr);
    EXPECT_FALSE(controller.DoExecute()); // nothing listens at the monitoring address
    EXPECT_EQ(controller.Empresas.Count(), 0u);
    EXPECT_EQ(Entries("( ) TMonitorController.DoExecute: Enviando dados para monitoria").size(), 1u);
    EXPECT_EQ(
        Entries("(!) TMonitorController.DoExecute: Nenhuma base de dados"),
        std::vector<std::string>{"(!) TMonitorController.DoExecute: Nenhuma base de dados configurada em " +
                                 (FFolder / "pos/config/TKWin.ini") + ": a lista vazia é enviada"});
}

// An installation that cannot be found is not one without databases: nothing is posted, an
// Error names the file that could not be read or the key that is missing, and the run fails.
TEST_F(MonitorCollectionTest, AnInstallationThatCannotBeFoundPostsNothing) {
    const std::string windows = FFolder / "windows/TKWin.ini";
    const std::string config = FFolder / "pos/config/TKWin.ini";
    const std::string installation = "[Instalacao]\r\nDiretorio=" + (FFolder / "pos") + "\r\n";
    // Larger than an ini file may be: the reader refuses it.
    const std::string huge = "[BDados]\r\n" + std::string(1100000, ';');
    const std::string notFound =
        "(x) TMonitorController.DoExecute: A instalação do ponto de venda não foi encontrada: ";
    const std::string nothingSent = "; nada foi enviado à monitoria";
    const struct {
        const char* What;
        std::optional<std::string> Windows, Config;
        std::string Error;
    } cases[] = {
        {"no TKWin.ini in the Windows folder", std::nullopt, std::nullopt,
         notFound + "o arquivo " + windows + " não foi encontrado" + nothingSent},
        {"a TKWin.ini that cannot be read", huge, std::nullopt,
         notFound + "o arquivo " + windows + " não pôde ser lido: EInOutError: Unable to read " + windows +
             ": larger than 1048576 bytes" + nothingSent},
        {"no Diretorio", "[Instalacao]\r\nOutro=x\r\n", std::nullopt,
         notFound + "o arquivo " + windows + " não tem a chave Diretorio preenchida na seção Instalacao" +
             nothingSent},
        {"an empty Diretorio", "[Instalacao]\r\nDiretorio=  \r\n", std::nullopt,
         notFound + "o arquivo " + windows + " não tem a chave Diretorio preenchida na seção Instalacao" +
             nothingSent},
        {"no config\\TKWin.ini (a folder this account cannot see)", installation, std::nullopt,
         notFound + "o arquivo " + config + " não foi encontrado" + nothingSent},
        {"a config\\TKWin.ini that cannot be read", installation, huge,
         "(x) TMonitorController.DoExecute: EInOutError: Unable to read " + config +
             ": larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(testsupport::FromUtf8(FFolder / "windows"));
        std::filesystem::remove_all(testsupport::FromUtf8(FFolder / "pos"));
        if (c.Windows)
            testsupport::WriteFile(windows, *c.Windows);
        if (c.Config)
            testsupport::WriteFile(config, *c.Config);
        const std::size_t before = LogEntries().size();
        TMonitorController controller(nullptr);
        EXPECT_FALSE(controller.DoExecute());
        const std::vector<std::string> all = LogEntries();
        const std::vector<std::string> run(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(std::count(run.begin(), run.end(),
                             "( ) TMonitorController.DoExecute: Enviando dados para monitoria"),
                  0);
        EXPECT_EQ(std::count(run.begin(), run.end(), c.Error), 1) << LogText();
    }
}

// A client library that accounts other than the system's own can change (here: through a
// folder everyone may write) is a Warning of every run, naming the file and who. Windows
// under Wine loosely: Wine renders every file's security from its Unix mode, owner included.
TEST_F(MonitorCollectionTest, AClientLibraryOthersCanWriteIsAWarningOfEveryRun) {
    TFixtureDatabase database({"schema.sql", "perfil-registro.sql", "empresas.sql"});
    Install({database.Location()});
    const bool windows = platform::firebird::ClientLibraryName() == "fbclient.dll";
    std::string library;
    if (!windows) {
        // The build's copy of the distribution's client, in a folder everyone may write.
        library = FFolder / "aberta/libfbclient.so.2";
        std::filesystem::create_directories(testsupport::FromUtf8(FFolder / "aberta"));
        std::filesystem::copy_file(
            testsupport::FromUtf8(std::string(VANTEO_POS_FOLDER) + "/bin/libfbclient.so.2"),
            testsupport::FromUtf8(library));
        std::filesystem::permissions(testsupport::FromUtf8(FFolder / "aberta"), std::filesystem::perms::all);
        platform::firebird::SetSystemClientLibraryOverride(library);
    }
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const std::size_t before = LogEntries().size();
        TMonitorController controller(nullptr);
        controller.DoExecute();
        const std::vector<std::string> all = LogEntries();
        std::vector<std::string> warnings;
        for (auto entry = all.begin() + static_cast<std::ptrdiff_t>(before); entry != all.end(); ++entry)
            if (entry->starts_with("(!) TMonitorController.DoExecute: A biblioteca cliente "))
                warnings.push_back(*entry);
        ASSERT_EQ(warnings.size(), 1u) << LogText();
        EXPECT_NE(warnings[0].find(" pode ser alterada por outras contas além de SYSTEM, Administradores e "
                                   "TrustedInstaller: "),
                  std::string::npos)
            << warnings[0];
        if (!windows) {
            EXPECT_TRUE(warnings[0].starts_with("(!) TMonitorController.DoExecute: A biblioteca cliente " +
                                                library + " pode ser alterada"))
                << warnings[0];
            EXPECT_NE(warnings[0].find((FFolder / "aberta") + " (Everyone)"), std::string::npos)
                << warnings[0];
        }
    }
    platform::firebird::SetSystemClientLibraryOverride(std::nullopt);
}
