// What Watchwell sends and the installation-wide versions it adds to every company: the
// company record's exact JSON, the envelope of the list, the company statement's two forms,
// and the TKSOA and suite versions read from a stand-in service manager and version-bearing
// programs. The collection from real databases is in the Firebird tests and end to end.
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Monitor.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Core.Connection.h"
#include "Vanteo.Json.Empresa.h"
#include "Vanteo.Service.Watchwell.h"
#include "platform/ServiceControlStandIn.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace Vanteo;
using platform::TServiceControlStandIn;
using TCall = TServiceControlStandIn::TCall;

namespace {

std::string VersionFixture(const std::string& AName) {
    return std::string(VANTEO_VERSION_FIXTURES_DIR) + platform::PathDelim + AName + ".exe";
}

std::unique_ptr<TEmpresaJson> Company(std::int32_t AId, const std::string& ACidade) {
    auto empresa = std::make_unique<TEmpresaJson>();
    empresa->Id = AId;
    empresa->UltimaAtualizacaoDados = {2024, 5, 6, 13, 45, 12, 123};
    empresa->RazaoSocial = "Posto \"Central\"";
    empresa->CNPJ = "11.222.333/0001-81";
    empresa->IE = "123";
    empresa->Cidade = ACidade;
    empresa->UF = "SP";
    empresa->MatrizFilial = "M";
    empresa->CNPJMatriz = "11.222.333/0001-81";
    empresa->VersaoTKWIN = "9.0.3.0";
    empresa->VersaoTKSOA = "9.1.0.7";
    empresa->VersaoLayoutNFe = "4.00";
    empresa->VencimentoIBPT = {2024, 12, 31};
    empresa->VersaoIBPT = "24.2.B";
    empresa->VersaoDatawell = "9.0.3";
    empresa->VersaoFetchwell = "9.0.2.5";
    empresa->VersaoWatchwell = "1.0.0";
    empresa->VersaoRenewell = "9.0.4";
    empresa->VersaoRenewguard = "0.0.0";
    empresa->VersaoSteerwell = "9.0.3.7";
    return empresa;
}

const std::string KCompanyJson =
    R"({"empresaId":1,"data_horario_ultima_atualizacao_dados":"2024-05-06T13:45:12.123Z",)"
    R"("razao_social":"Posto \"Central\"","cnpj":"11.222.333\/0001-81","ie":"123",)"
    R"("cidade":"S\u00E3o Paulo","uf":"SP","matriz_filial":"M","cnpj_matriz":"11.222.333\/0001-81",)"
    R"("versao_tkwin":"9.0.3.0","versao_tksoa":"9.1.0.7","versao_layout_nfe":"4.00","versao_tkcda":"",)"
    R"("data_vencimento_ibpt":"2024-12-31T00:00:00.000Z","data_vencimento_tkwin":"1899-12-30T00:00:00.000Z",)"
    R"("versao_ibpt":"24.2.B","versao_datawell":"9.0.3","versao_fetchwell":"9.0.2.5","versao_watchwell":"1.0.0",)"
    R"("versao_renewell":"9.0.4","versao_renewguard":"0.0.0","versao_steerwell":"9.0.3.7"})";

} // namespace

TEST(EmpresaJsonTest, ACompanyIsWrittenWithItsMembersInOrderAndTheUnsetOnesEmpty) {
    EXPECT_EQ(Company(1, "São Paulo")->ToJson(), KCompanyJson);
}

TEST(EmpresaJsonTest, ACompanyReadBackHasEveryMember) {
    std::unique_ptr<TEmpresaJson> read = TEmpresaJson::FromJson(KCompanyJson);
    EXPECT_EQ(read->ToJson(), KCompanyJson);
    EXPECT_EQ(read->Cidade, "São Paulo");
    EXPECT_EQ(read->VencimentoIBPT, (platform::TDateTime{2024, 12, 31}));
}

TEST(EmpresaJsonTest, TheListTravelsWithItsCountAndTheStorageOfItsItems) {
    const struct {
        int Count;
        int Nulls;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {5, 3}};
    for (const auto& c : cases) {
        TEmpresaJsonList list;
        std::string items;
        for (int i = 1; i <= c.Count; ++i) {
            list.Add(Company(i, "São Paulo"));
            std::string company = KCompanyJson;
            company.replace(company.find("\"empresaId\":1"), 13, "\"empresaId\":" + std::to_string(i));
            items += (i > 1 ? "," : "") + company;
        }
        for (int i = 0; i < c.Nulls; ++i)
            items += ",null";
        EXPECT_EQ(list.ToJson(), R"({"ownsObjects":true,"listHelper":[)" + std::to_string(c.Count) +
                                     R"(],"items":[)" + items + "]}")
            << c.Count << " companies";
    }
}

TEST(CompanyStatementTest, TheSchemaVersionComesFromTheVersionColumnsOrTheLastScriptsName) {
    TStrings columns, script;
    AddCompanyStatement(columns, true);
    AddCompanyStatement(script, false);
    ASSERT_EQ(columns.Count(), 51u);
    ASSERT_EQ(script.Count(), 51u);
    EXPECT_EQ(columns[44],
              "         VERSAO_MAJOR || '.' || VERSAO_MINOR || '.' || VERSAO_PATCH || '.' || VERSAO_BUILD");
    EXPECT_EQ(script[44], "         SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 1 FOR 2) || '.' || "
                          "SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 3 FOR 2) || '.' || "
                          "SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 5 FOR 2) || '.' || "
                          "SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 7 FOR 2)");
    for (std::size_t line : {0u, 8u, 15u, 23u, 32u, 42u, 43u, 45u, 46u, 50u})
        EXPECT_EQ(columns[line], script[line]) << line;
    EXPECT_EQ(columns[0], "SELECT");
    EXPECT_EQ(columns[8], "");
    EXPECT_EQ(columns[46], "         PERFIL_REGISTRO) VERSAO_TKWIN");
    EXPECT_EQ(columns[50], "    E.SN_ATIVO = 1");
}

TEST(UploadDataTaskTest, WatchwellsTaskIsDueAtOnceAndThenEveryUploadInterval) {
    TConfigEntity config(nullptr);
    config.Timers().UploadDataInterval = 120000;
    std::unique_ptr<TCustomTask> task = CreateWatchwellTask(config);
    ASSERT_NE(task, nullptr);
    EXPECT_STREQ(task->ClassName(), "TUploadDataTask");
    EXPECT_EQ(task->Name(), "Tarefa de monitorar dados");
    EXPECT_EQ(task->Interval(), 120000u);
    EXPECT_TRUE(task->IsExecutableAt(platform::TickCount()));
}

namespace {

// The installation's versions against a stand-in service manager, with the program in a
// temporary folder whose name has a blank and TKSOA in another.
class InstallationVersionsTest : public testing::Test {
protected:
    void SetUp() override {
        TServiceController::ReleaseInstance();
        platform::SetServiceControl(FScm);
        platform::SetExecutablePathOverride(FFolder / "Vanteo Suite/bin/Watchwell.exe");
        std::filesystem::create_directories(FFolder.Path() / "Vanteo Suite" / "bin");
        std::filesystem::create_directories(FFolder.Path() / "Tankora POS" / "TKSOA");
        Logger::ConfigureLog(Logger::TLevelling::None, {}, false);
    }
    void TearDown() override {
        EXPECT_EQ(FScm->OpenHandleCount(), 0u);
        TServiceController::ReleaseInstance();
        Logger::TLog::ReleaseInstance();
        platform::SetExecutablePathOverride("");
        platform::SetServiceControl({});
    }

    void Register(const std::string& AName, const std::string& ABinaryPath) {
        TServiceControlStandIn::TService service;
        service.Name = AName;
        service.DisplayName = AName;
        service.BinaryPath = ABinaryPath;
        FScm->Add(service);
    }
    void Place(const std::string& AFixture, const std::string& ARelative) {
        std::filesystem::copy_file(testsupport::FromUtf8(VersionFixture(AFixture)),
                                   testsupport::FromUtf8(FFolder / ARelative));
    }

    std::shared_ptr<TServiceControlStandIn> FScm = std::make_shared<TServiceControlStandIn>();
    testsupport::TTempFolder FFolder;
};

} // namespace

TEST_F(InstallationVersionsTest, TKSOAIsReadFromTheExecutableOfItsRegistration) {
    Place("full", "Tankora POS/TKSOA/TKSOA.EXE");
    testsupport::WriteFile(FFolder / "Tankora POS/TKSOA/TKSOA.INI", "[GERAL]\r\nVersaoNfe=4.00\r\n");
    const std::string executable = FFolder / "Tankora POS/TKSOA/TKSOA.EXE";
    const struct {
        const char* What;
        std::string BinaryPath;
    } cases[] = {
        {"quoted, with an argument", "\"" + executable + "\" -s"},
        {"quoted", "\"" + executable + "\""},
        {"plain", executable},
    };
    for (const auto& c : cases) {
        Register("SVCTKSOA", c.BinaryPath);
        TMonitorController controller(nullptr);
        EXPECT_EQ(controller.InstallationVersions().TKSOA, "9.0.3.0") << c.What;
        EXPECT_EQ(controller.InstallationVersions().LayoutNFe, "4.00") << c.What;
    }
}

TEST_F(InstallationVersionsTest, TKSOAWithoutAFolderOrAnIniFileGivesEmptyTexts) {
    // What the process's current folder holds says nothing about TKSOA.
    testsupport::WriteFile(FFolder / "TKSOA.INI", "[GERAL]\r\nVersaoNfe=3.10\r\n");
    Place("full", "TKSOA.EXE");
    Place("full", "Tankora POS/TKSOA/TKSOA.EXE");
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::current_path(FFolder.Path());
    const struct {
        const char* What;
        std::string BinaryPath;
        const char* TKSOA;
    } cases[] = {
        {"not registered", "", ""},
        {"registered without a folder", "TKSOA.EXE", ""},
        {"an executable that is missing", "\"" + (FFolder / "Tankora POS/TKSOA/TKSOAX.EXE") + "\" -s", ""},
        {"no TKSOA.INI beside it", "\"" + (FFolder / "Tankora POS/TKSOA/TKSOA.EXE") + "\" -s", "9.0.3.0"},
    };
    for (const auto& c : cases) {
        FScm->Remove("svcTKSOA");
        if (!c.BinaryPath.empty())
            Register("svcTKSOA", c.BinaryPath);
        TMonitorController controller(nullptr);
        EXPECT_EQ(controller.InstallationVersions().TKSOA, c.TKSOA) << c.What;
        EXPECT_EQ(controller.InstallationVersions().LayoutNFe, "") << c.What;
    }
    std::filesystem::current_path(current);
}

TEST_F(InstallationVersionsTest, TheSuitesVersionsShowThreePartsAndTheBuildWhenItIsNotZero) {
    Register("DatawellService", FFolder / "Vanteo Suite/bin/Datawell.exe");
    Place("full", "Vanteo Suite/bin/Datawell.exe");
    Register("FetchwellService", "\"" + (FFolder / "Vanteo Suite/bin/Fetchwell.exe") + "\" -s");
    Place("fourpart", "Vanteo Suite/bin/Fetchwell.exe");
    // Registered, but its executable is gone.
    Register("RenewellService", FFolder / "Vanteo Suite/bin/Renewell.exe");
    {
        TMonitorController controller(nullptr);
        const auto& versions = controller.InstallationVersions();
        EXPECT_EQ(versions.Datawell, "9.0.3");
        EXPECT_EQ(versions.Fetchwell, "9.0.3.7");
        EXPECT_EQ(versions.Watchwell, "0.0.0");
        EXPECT_EQ(versions.Renewell, "0.0.0");
        EXPECT_EQ(versions.Renewguard, "0.0.0");
    }
    const struct {
        const char* Fixture;
        const char* Steerwell;
    } steerwell[] = {{nullptr, "0.0.0"}, {"full", "9.0.3"}, {"fourpart", "9.0.3.7"}, {"noresource", "0.0.0"}};
    for (const auto& c : steerwell) {
        std::filesystem::remove(testsupport::FromUtf8(FFolder / "Vanteo Suite/bin/Steerwell.exe"));
        if (c.Fixture)
            Place(c.Fixture, "Vanteo Suite/bin/Steerwell.exe");
        TMonitorController controller(nullptr);
        EXPECT_EQ(controller.InstallationVersions().Steerwell, c.Steerwell)
            << (c.Fixture ? c.Fixture : "missing");
    }
}

TEST_F(InstallationVersionsTest, AreReadOncePerRunAndAgainAfterAFailure) {
    Register("DatawellService", FFolder / "Vanteo Suite/bin/Datawell.exe");
    Place("full", "Vanteo Suite/bin/Datawell.exe");
    TMonitorController controller(nullptr);
    FScm->Refuse(TCall::OpenManager, 5 /* access denied */, {}, 1);
    EXPECT_THROW(controller.InstallationVersions(), platform::Exception);
    EXPECT_EQ(controller.InstallationVersions().Datawell, "9.0.3");
    // Kept for the rest of the run: the manager is not asked again.
    FScm->Refuse(TCall::OpenManager, 5);
    EXPECT_EQ(controller.InstallationVersions().Datawell, "9.0.3");
    FScm->ClearRefusals();
}
