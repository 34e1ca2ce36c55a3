// The company records, their codes in the database and the version record's version.
#include "Logger.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.DataAccess.Empresa.h"
#include "Vanteo.Entities.Empresa.Registro.h"
#include "Vanteo.Entities.PerfilRegistro.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Vanteo;

namespace {

template <typename F> std::string MessageOf(F AAction) {
    try {
        AAction();
    } catch (const platform::Exception& E) {
        return std::string(E.ClassName()) + ": " + E.Message();
    }
    return "(no error)";
}

TEmpresaRegistroEntity SampleRegistro() {
    TEmpresaRegistroEntity entity(nullptr);
    entity.EmpresaID = 2;
    entity.CNPJ = "11.222.333/0002-62";
    entity.Razao = "Auto Posto Açaí";
    entity.TipoEmpresa = TTipoEmpresa::Filial;
    entity.Sigla = "ACA";
    entity.Rua = "Rua das Flores";
    entity.Cidade = "Ribeirão Preto";
    entity.CidadeID = 3543402;
    entity.Ativo = true;
    entity.ModoOperacaoBancoDados = TModoOperacaoBancoDados::Replicado;
    entity.TipoBalcora = TTipoBalcora::Windows;
    entity.EstacaoID = 12;
    entity.IBM = "IBM-1";
    return entity;
}

} // namespace

TEST(EmpresaCodes, ToAndFromTheDatabase) {
    EXPECT_EQ(TipoEmpresaToCode(TTipoEmpresa::Matriz), "M");
    EXPECT_EQ(TipoEmpresaToCode(TTipoEmpresa::Filial), "F");
    EXPECT_EQ(TipoEmpresaFromCode("M"), TTipoEmpresa::Matriz);
    EXPECT_EQ(TipoEmpresaFromCode("F"), TTipoEmpresa::Filial);
    for (const char* code : {"m", "f", "", "MF", "X"})
        EXPECT_EQ(MessageOf([&] { TipoEmpresaFromCode(code); }),
                  std::string("EArgumentOutOfRangeException: Value (") + code +
                      ") assigned to AsString is out of range");

    EXPECT_EQ(ModoOperacaoToCode(TModoOperacaoBancoDados::Online), "O");
    EXPECT_EQ(ModoOperacaoToCode(TModoOperacaoBancoDados::Replicado), "R");
    EXPECT_EQ(TipoBalcoraToValue(TTipoBalcora::DOS), 0);
    EXPECT_EQ(TipoBalcoraToValue(TTipoBalcora::Windows), 1);

    // Codes outside the table leave the target as it was.
    struct TModoCase {
        const char* Code;
        TModoOperacaoBancoDados Start, Expected;
    };
    for (const TModoCase& c :
         {TModoCase{"O", TModoOperacaoBancoDados::Replicado, TModoOperacaoBancoDados::Online},
          TModoCase{"R", TModoOperacaoBancoDados::Online, TModoOperacaoBancoDados::Replicado},
          TModoCase{"r", TModoOperacaoBancoDados::Online, TModoOperacaoBancoDados::Online},
          TModoCase{"X", TModoOperacaoBancoDados::Replicado, TModoOperacaoBancoDados::Replicado}}) {
        TModoOperacaoBancoDados target = c.Start;
        ModoOperacaoFromCode(c.Code, target);
        EXPECT_EQ(target, c.Expected) << c.Code;
    }
    struct TBalcoraCase {
        std::int32_t Value;
        TTipoBalcora Start, Expected;
    };
    for (const TBalcoraCase& c : {TBalcoraCase{0, TTipoBalcora::Windows, TTipoBalcora::DOS},
                                  TBalcoraCase{1, TTipoBalcora::DOS, TTipoBalcora::Windows},
                                  TBalcoraCase{7, TTipoBalcora::DOS, TTipoBalcora::DOS},
                                  TBalcoraCase{-1, TTipoBalcora::Windows, TTipoBalcora::Windows}}) {
        TTipoBalcora target = c.Start;
        TipoBalcoraFromValue(c.Value, target);
        EXPECT_EQ(target, c.Expected) << c.Value;
    }
}

TEST(EmpresaEntities, AssignCopiesWhatTheSourceHas) {
    const TEmpresaRegistroEntity source = SampleRegistro();
    TEmpresaRegistroEntity full(nullptr);
    source.AssignTo(&full);
    EXPECT_TRUE(full.Compare(source));
    EXPECT_EQ(full.Sigla, "ACA");
    EXPECT_EQ(full.EstacaoID, 12);
    EXPECT_EQ(full.IBM, "IBM-1");

    // A plain record as source copies the four common fields only.
    TEmpresaEntity plain(nullptr);
    plain.EmpresaID = 9;
    plain.CNPJ = "99";
    plain.Razao = "Outra";
    plain.TipoEmpresa = TTipoEmpresa::Matriz;
    full.Assign(plain);
    EXPECT_EQ(full.EmpresaID, 9);
    EXPECT_EQ(full.Razao, "Outra");
    EXPECT_EQ(full.Rua, "Rua das Flores");

    // A registro into a plain record: the plain record's own Assign runs.
    TEmpresaEntity target(nullptr);
    source.AssignTo(&target);
    EXPECT_TRUE(target.Compare(source));
    source.AssignTo(nullptr);
}

TEST(EmpresaEntities, CompareLooksAtTheComparedFieldsOnly) {
    const TEmpresaRegistroEntity base = SampleRegistro();
    struct TCase {
        const char* Change;
        std::function<void(TEmpresaRegistroEntity&)> Apply;
        bool Equal;
    };
    const TCase cases[] = {
        {"Sigla", [](TEmpresaRegistroEntity& E) { E.Sigla = "X"; }, true},
        {"EstacaoID", [](TEmpresaRegistroEntity& E) { E.EstacaoID = 99; }, true},
        {"IBM", [](TEmpresaRegistroEntity& E) { E.IBM = "X"; }, true},
        {"Razao", [](TEmpresaRegistroEntity& E) { E.Razao = "X"; }, true},
        {"Cidade letter case", [](TEmpresaRegistroEntity& E) { E.Cidade = "RIBEIRÃO PRETO"; }, false},
        {"CNPJ letter case", [](TEmpresaRegistroEntity& E) { E.CNPJ = "11.222.333/0002-62 "; }, false},
        {"EmpresaID", [](TEmpresaRegistroEntity& E) { E.EmpresaID = 3; }, false},
        {"TipoEmpresa", [](TEmpresaRegistroEntity& E) { E.TipoEmpresa = TTipoEmpresa::Matriz; }, false},
        {"CidadeID", [](TEmpresaRegistroEntity& E) { E.CidadeID = 1; }, false},
        {"Ativo", [](TEmpresaRegistroEntity& E) { E.Ativo = false; }, false},
        {"ModoOperacao",
         [](TEmpresaRegistroEntity& E) { E.ModoOperacaoBancoDados = TModoOperacaoBancoDados::Online; },
         false},
        {"TipoBalcora", [](TEmpresaRegistroEntity& E) { E.TipoBalcora = TTipoBalcora::DOS; }, false},
        {"EmpresaIDCadastroPessoa", [](TEmpresaRegistroEntity& E) { E.EmpresaIDCadastroPessoa = 5; }, false},
    };
    for (const TCase& c : cases) {
        TEmpresaRegistroEntity changed(nullptr);
        changed.Assign(base);
        c.Apply(changed);
        EXPECT_EQ(changed.Compare(base), c.Equal) << c.Change;
        EXPECT_EQ(base.Compare(changed), c.Equal) << c.Change;
    }
    // A plain record never equals a registro.
    TEmpresaEntity plain(nullptr);
    plain.Assign(base);
    EXPECT_FALSE(base.Compare(plain));
    EXPECT_TRUE(plain.Compare(base));
}

TEST(EmpresaEntities, CnpjLookUpIgnoresTheCaseOfLettersOnly) {
    TEmpresaList list;
    for (const char* cnpj : {"11.222.333/0001-81", "12.ABC.345/01DE-35", "", "ÁB"}) {
        list.push_back(std::make_unique<TEmpresaEntity>(nullptr));
        list.back()->CNPJ = cnpj;
    }
    EXPECT_EQ(IndexOfCNPJ(list, "12.abc.345/01de-35"), 1);
    EXPECT_EQ(IndexOfCNPJ(list, ""), 2);
    EXPECT_EQ(IndexOfCNPJ(list, "áb"), -1);
    EXPECT_EQ(IndexOfCNPJ(list, "11.222.333/0001-8"), -1);
    EXPECT_TRUE(ContainsCNPJ(list, "11.222.333/0001-81"));
    EXPECT_FALSE(ContainsCNPJ(TEmpresaList{}, ""));
}

TEST(PerfilRegistro, VersionFromColumnsOrFromTheScriptName) {
    struct TCase {
        std::uint16_t Major, Minor, Patch, Build;
        std::string Script;
        std::string Expected;
    };
    const TCase cases[] = {
        {9, 0, 3, 0, "08000100_x.sql", "9.0.3.0"},
        {0, 0, 0, 0, "09000300_ajuste.sql", "9.0.3.0"},
        {0, 0, 0, 1, "", "0.0.0.1"},
        {0, 0, 0, 0, "10111213", "10.11.12.13"},
        {0, 0, 0, 0, "0900", "'' is not a valid integer value"},
        {0, 0, 0, 0, "09A00300", "'A0' is not a valid integer value"},
        {0, 0, 0, 0, "", "'' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Script);
        TPerfilRegistroEntity record(nullptr);
        record.VersaoMajor = c.Major;
        record.VersaoMinor = c.Minor;
        record.VersaoPatch = c.Patch;
        record.VersaoBuild = c.Build;
        record.UltimoScriptExecutado = c.Script;
        EXPECT_EQ(record.ExistsVersionParts(), c.Major || c.Minor || c.Patch || c.Build);
        std::string result;
        try {
            result = record.Version().ToFullString();
        } catch (const platform::EConvertError& E) {
            result = E.what();
        }
        EXPECT_EQ(result, c.Expected);
    }
    TPerfilRegistroEntity record(nullptr);
    record.VersaoMajor = 9;
    record.VersaoPatch = 3;
    EXPECT_EQ(record.Version().Version, 0x0009000000030000ull);
}

TEST(DataAccess, NullTransactionIsNotedAndRefusedByTheStatement) {
    testsupport::TTempFolder folder;
    Logger::TLog::ReleaseInstance();
    platform::SetExecutablePathOverride(folder / "bin/Watchwell.exe");
    Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::TLevels::FromBits(0xFF), false);
    {
        TEmpresaDataAccess access(nullptr, static_cast<TTransaction*>(nullptr));
        EXPECT_EQ(access.Transaction(), nullptr);
        EXPECT_FALSE(access.OwnedTransaction());
        TEmpresaList matrizes, filiais;
        access.GetEmpresas(&matrizes, &filiais);
        EXPECT_TRUE(matrizes.empty() && filiais.empty());
    }
    EXPECT_EQ(testsupport::LogEntries(Logger::TLog::Instance().FileName(platform::Now())),
              (std::vector<std::string>{
                  "( ) TEmpresaDataAccess.Create: >> TRANSACTION NIL EM => TEmpresaDataAccess - "
                  "TCustomDataAccess.Create(const AOwner: TPersistent; const ATransaction: TTransaction)",
                  "(x) TEmpresaDataAccess.GetEmpresas<TEmpresaEntity>: Ocorreu um erro ao obter a lista de "
                  "empresas: Exception: TQuery.Create - transaction nil",
              }));
    Logger::TLog::ReleaseInstance();
    platform::SetExecutablePathOverride("");
}

TEST(CompanyLookUp, AnUnreadableSuiteFileNoLongerFailsTheLookUp) {
    testsupport::TTempFolder folder;
    Logger::TLog::ReleaseInstance();
    TConfigController::ReleaseInstance();
    platform::SetExecutablePathOverride(folder / "bin/Watchwell.exe");
    Logger::ConfigureLog(Logger::TLevelling::Custom, Logger::TLevels::FromBits(0xFF), false);
    std::vector<std::uint32_t> sleeps;
    // Only the look-up's own pauses count: reading the ini file pauses between its retries too.
    platform::SetSleepHandler([&](std::uint32_t AMilliseconds) {
        if (AMilliseconds == 500)
            sleeps.push_back(AMilliseconds);
    });
    // A Vanteo.ini that cannot be read: the accounts fall back to the built-in ones, so the
    // look-up reaches the database (none here) and reports that instead of failing three times.
    std::filesystem::create_directories(testsupport::FromUtf8(folder / "bin/Vanteo.ini"));
    TEmpresaRegistroList empresas;
    const std::string message =
        MessageOf([&] { ConfigController().TryGetEmpresas("localhost:/dados/base.fdb", empresas, 3, 500); });
    EXPECT_EQ(message, "(no error)");
    EXPECT_TRUE(empresas.empty());
    EXPECT_TRUE(sleeps.empty());
    const auto entries = testsupport::LogEntries(Logger::TLog::Instance().FileName(platform::Now()));
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries.front().starts_with("(!) TConfigController.Load: O arquivo ")) << entries.front();
    EXPECT_TRUE(entries.back().starts_with("(x) TEmpresaDataAccess.GetEmpresas")) << entries.back();
    for (const auto& entry : entries)
        EXPECT_EQ(entry.find("TryGetEmpresas"), std::string::npos) << entry;
    platform::SetSleepHandler({});
    TConfigController::ReleaseInstance();
    Logger::TLog::ReleaseInstance();
    platform::SetExecutablePathOverride("");
}
