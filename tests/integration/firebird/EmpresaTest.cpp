// The company statements, the version record and the company look-ups against the real
// server.
#include "FirebirdSupport.h"

#include "Vanteo.DataAccess.Empresa.h"
#include "Vanteo.DataAccess.PerfilRegistro.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

using namespace Vanteo;
using firebirdtest::TFixtureDatabase;

namespace {

const std::string KUnreachable = "localhost:/sem/tal/base.fdb";

class EmpresaTest : public firebirdtest::FirebirdTest {
protected:
    static std::vector<std::string> Cnpjs(const TEmpresaList& AList) {
        std::vector<std::string> cnpjs;
        for (const auto& entity : AList)
            cnpjs.push_back(entity->CNPJ);
        return cnpjs;
    }
    template <typename TList> static const auto& ById(const TList& AList, std::int32_t AId) {
        for (const auto& entity : AList)
            if (entity->EmpresaID == AId)
                return *entity;
        throw std::runtime_error("no company " + std::to_string(AId));
    }
    static std::string MessageOf(const std::function<void()>& AAction) {
        try {
            AAction();
        } catch (const platform::Exception& E) {
            return std::string(E.ClassName()) + ": " + E.Message();
        }
        return "(no error)";
    }
    // Log entries that start with APrefix.
    std::vector<std::string> EntriesStartingWith(const std::string& APrefix) const {
        std::vector<std::string> found;
        for (const std::string& entry : LogEntries())
            if (entry.starts_with(APrefix))
                found.push_back(entry);
        return found;
    }
    TDatabaseConfigEntity Entity(const std::string& ALocation) {
        TDatabaseConfigEntity entity(nullptr);
        entity.SetDatabase(ALocation);
        return entity;
    }
};

} // namespace

TEST_F(EmpresaTest, ActiveHeadOfficesAndBranchesInTheirOrder) {
    TFixtureDatabase database({"schema.sql", "empresas.sql"});
    TEmpresaDataAccess access(nullptr, database.Location());
    TEmpresaList matrizes, filiais;
    access.GetEmpresas(&matrizes, &filiais);
    EXPECT_EQ(Cnpjs(matrizes), std::vector<std::string>{"11.222.333/0001-81"});
    EXPECT_EQ(Cnpjs(filiais), (std::vector<std::string>{"11.222.333/0002-62", "12.ABC.345/01DE-35"}));
    const TEmpresaEntity& matriz = *matrizes.front();
    EXPECT_EQ(matriz.EmpresaID, 1);
    EXPECT_EQ(matriz.Razao, "Posto São João Ltda");
    EXPECT_EQ(matriz.TipoEmpresa, TTipoEmpresa::Matriz);
    EXPECT_EQ(filiais.front()->Razao, "Auto Posto Açaí Ltda");
    EXPECT_EQ(filiais.front()->TipoEmpresa, TTipoEmpresa::Filial);

    // Asked again with the same lists nothing is added; a list that is not given is not filled.
    access.GetEmpresas(&matrizes, &filiais);
    EXPECT_EQ(matrizes.size() + filiais.size(), 3u);
    TEmpresaList onlyBranches;
    access.GetEmpresas(nullptr, &onlyBranches);
    EXPECT_EQ(onlyBranches.size(), 2u);
    access.GetEmpresas(nullptr, nullptr);
    EXPECT_TRUE(LogEntries().empty());
}

TEST_F(EmpresaTest, ACnpjListedByTwoDatabasesIsCollectedFromTheFirst) {
    TFixtureDatabase first({"schema.sql", "empresas.sql"});
    TFixtureDatabase second({"schema.sql", "empresas-outra-base.sql"});
    TDatabaseConfigList databases;
    for (const std::string& location : {first.Location(), KUnreachable, second.Location()}) {
        databases.push_back(std::make_unique<TDatabaseConfigEntity>(nullptr));
        databases.back()->SetDatabase(location);
    }
    TEmpresaList matrizes, filiais;
    ConfigController().GetEmpresas(databases, &matrizes, &filiais);
    EXPECT_EQ(Cnpjs(matrizes), (std::vector<std::string>{"11.222.333/0001-81", "22.333.444/0001-09"}));
    EXPECT_EQ(Cnpjs(filiais), (std::vector<std::string>{"11.222.333/0002-62", "12.ABC.345/01DE-35"}));
    EXPECT_EQ(ById(filiais, 3).Razao, "Posto Estrada Nova");
    // The unreachable database contributed nothing and its error is in the log.
    std::vector<std::string> errors = EntriesStartingWith(
        "(x) TEmpresaDataAccess.GetEmpresas<TEmpresaEntity>: Ocorreu um erro ao obter a lista "
        "de empresas: EFirebirdError: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("/sem/tal/base.fdb"), std::string::npos);
}

TEST_F(EmpresaTest, ALowerCaseTypeEndsTheReadingAtThatRow) {
    TFixtureDatabase database({"tipo-minusculo.sql"});
    const std::string error = "EArgumentOutOfRangeException: Value (m) assigned to AsString is out of range";
    TEmpresaList matrizes, filiais;
    ConfigController().GetEmpresas(database.Location(), &matrizes, &filiais);
    // The head office before the bad row is kept; the branch after it is never read.
    EXPECT_EQ(Cnpjs(matrizes), std::vector<std::string>{"10.000.000/0001-00"});
    EXPECT_TRUE(filiais.empty());
    TEmpresaRegistroList empresas;
    ConfigController().GetEmpresas(database.Location(), empresas);
    EXPECT_EQ(empresas.size(), 1u);
    EXPECT_EQ(LogEntries(),
              (std::vector<std::string>{
                  "(x) TEmpresaDataAccess.GetEmpresas<TEmpresaEntity>: Ocorreu um erro ao obter a "
                  "lista de empresas: " +
                      error,
                  "(x) TEmpresaDataAccess.GetEmpresas<TEmpresaRegistroEntity>: " + error,
              }));
}

TEST_F(EmpresaTest, DetailedCompaniesWithTheirSettings) {
    TFixtureDatabase database({"schema.sql", "empresas.sql"});
    TEmpresaRegistroList empresas;
    ConfigController().GetEmpresas(database.Location(), empresas);
    ASSERT_EQ(empresas.size(), 5u);

    const TEmpresaRegistroEntity& matriz = ById(empresas, 1);
    EXPECT_EQ(matriz.CNPJ, "11.222.333/0001-81");
    EXPECT_EQ(matriz.Razao, "Posto São João Ltda");
    EXPECT_EQ(matriz.NomeFantasia, "Posto São João");
    EXPECT_EQ(matriz.Sigla, "PSJ");
    EXPECT_EQ(matriz.InscricaoEstadual, "123.456.789.110");
    EXPECT_EQ(matriz.Rua, "Avenida Brasil");
    EXPECT_EQ(matriz.Numero, "1500");
    EXPECT_EQ(matriz.Complemento, "Sala 2");
    EXPECT_EQ(matriz.Bairro, "Centro");
    EXPECT_EQ(matriz.Cidade, "São Paulo");
    EXPECT_EQ(matriz.CidadeID, 3550308);
    EXPECT_EQ(matriz.UF, "SP");
    EXPECT_EQ(matriz.CEP, "01000-000");
    EXPECT_TRUE(matriz.Ativo);
    EXPECT_EQ(matriz.TipoEmpresa, TTipoEmpresa::Matriz);
    EXPECT_EQ(matriz.ModoOperacaoBancoDados, TModoOperacaoBancoDados::Online);
    EXPECT_TRUE(matriz.LancamentoBancarioMatriz);
    EXPECT_TRUE(matriz.NFe);
    EXPECT_EQ(matriz.TipoBalcora, TTipoBalcora::Windows);
    EXPECT_FALSE(matriz.PrecoEspecialCentralizado);
    EXPECT_EQ(matriz.EmpresaIDCadastroPessoa, 1);
    EXPECT_EQ(matriz.IBM, "IBM-0001");
    EXPECT_EQ(matriz.EstacaoID, 12);

    struct TCase {
        std::int32_t Id;
        bool Ativo;
        TModoOperacaoBancoDados Modo;
        TTipoBalcora Balcora;
        std::int32_t EstacaoID;
        const char* Complemento;
    };
    // Setting 269 "doze" and no setting at all both read 0; unknown codes read the defaults.
    const TCase cases[] = {
        {2, true, TModoOperacaoBancoDados::Replicado, TTipoBalcora::DOS, 0, ""},
        {3, true, TModoOperacaoBancoDados::Online, TTipoBalcora::DOS, 0, ""},
        {4, false, TModoOperacaoBancoDados::Online, TTipoBalcora::DOS, 0, ""},
        {5, false, TModoOperacaoBancoDados::Online, TTipoBalcora::DOS, 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Id);
        const TEmpresaRegistroEntity& entity = ById(empresas, c.Id);
        EXPECT_EQ(entity.Ativo, c.Ativo);
        EXPECT_EQ(entity.ModoOperacaoBancoDados, c.Modo);
        EXPECT_EQ(entity.TipoBalcora, c.Balcora);
        EXPECT_EQ(entity.EstacaoID, c.EstacaoID);
        EXPECT_EQ(entity.Complemento, c.Complemento);
        EXPECT_EQ(entity.IBM, "");
    }
    EXPECT_TRUE(LogEntries().empty());
}

TEST_F(EmpresaTest, WritesAreCommittedAndFailuresRolledBack) {
    TFixtureDatabase database({"schema.sql", "empresas.sql"});
    const std::string location = database.Location();
    TEmpresaDataAccess access(nullptr, location);

    TEmpresaRegistroEntity nova(nullptr);
    nova.EmpresaID = 20;
    nova.CNPJ = "33.444.555/0001-66";
    nova.Razao = "Posto Três Irmãos";
    nova.TipoEmpresa = TTipoEmpresa::Filial;
    nova.NomeFantasia = "Três Irmãos";
    nova.InscricaoEstadual = "111";
    nova.Rua = "Rua Um";
    nova.Numero = "10";
    nova.Complemento = "Fundos";
    nova.Bairro = "Vila Nova";
    nova.Cidade = "Jundiaí";
    nova.CidadeID = 3525904;
    nova.UF = "SP";
    nova.CEP = "13200-000";
    nova.Ativo = true;
    nova.LancamentoBancarioMatriz = true;
    nova.PrecoEspecialCentralizado = true;
    nova.NFe = true;
    nova.EmpresaIDCadastroPessoa = 1;
    nova.ModoOperacaoBancoDados = TModoOperacaoBancoDados::Replicado;
    nova.TipoBalcora = TTipoBalcora::Windows;
    nova.EstacaoID = 12;
    nova.IBM = "IBM-20";
    access.Insert(location, nova);
    access.UpdatePerfilEstacaoID(location, nova);
    ConfigController().UpdatePerfilIBM(location, nova);
    EXPECT_EQ(database.Scalar("SELECT VALOR FROM PERFIL_EMPRESA_EMPRESA WHERE EMPRESA_ID = 20 AND "
                              "PERFIL_EMPRESA_ID = 269"),
              "12");
    EXPECT_EQ(access.GetEmpresaIDResponsavelPessoa(location, "33.444.555/0001-66"), 20);
    EXPECT_EQ(access.GetEmpresaIDResponsavelPessoa(location, "nenhum"), 0);

    auto read = [&] {
        TEmpresaRegistroList empresas;
        access.GetEmpresas(location, empresas);
        auto copy = std::make_unique<TEmpresaRegistroEntity>(nullptr);
        copy->Assign(ById(empresas, 20));
        return copy;
    };
    std::unique_ptr<TEmpresaRegistroEntity> stored = read();
    EXPECT_TRUE(stored->Compare(nova));
    EXPECT_EQ(stored->Sigla, "");
    EXPECT_EQ(stored->EstacaoID, 12);
    EXPECT_EQ(stored->IBM, "IBM-20");

    // The setting row is updated, not added; Update changes the details but not the CNPJ.
    nova.EstacaoID = 7;
    ConfigController().UpdatePerfilEstacaoID(location, nova);
    nova.Cidade = "Itu";
    nova.CNPJ = "não muda";
    nova.TipoBalcora = TTipoBalcora::DOS;
    access.Update(location, nova);
    stored = read();
    EXPECT_EQ(stored->Cidade, "Itu");
    EXPECT_EQ(stored->CNPJ, "33.444.555/0001-66");
    EXPECT_EQ(stored->TipoBalcora, TTipoBalcora::DOS);
    EXPECT_EQ(stored->EstacaoID, 7);
    EXPECT_EQ(database.Scalar("SELECT COUNT(*) FROM PERFIL_EMPRESA_EMPRESA WHERE EMPRESA_ID = 20"), "2");

    access.DesativaEmpresa(location, nova);
    EXPECT_FALSE(read()->Ativo);
    EXPECT_TRUE(LogEntries().empty());

    // A second company with the same EMPRESA_ID: the server refuses, nothing is written.
    nova.Razao = "Duplicada";
    access.Insert(location, nova);
    std::vector<std::string> errors = EntriesStartingWith("(x) TEmpresaDataAccess.Insert: EFirebirdError: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("PRIMARY"), std::string::npos) << errors.front();
    EXPECT_EQ(database.Scalar("SELECT COUNT(*) FROM EMPRESA"), "6");
}

TEST_F(EmpresaTest, AnUnreachableDatabaseIsLoggedNotRaised) {
    TEmpresaDataAccess access(nullptr, KUnreachable);
    TEmpresaRegistroEntity entity(nullptr);
    entity.EmpresaID = 1;
    EXPECT_EQ(access.GetEmpresaIDResponsavelPessoa(KUnreachable, "1"), 0);
    EXPECT_EQ(access.GetCnpjMatriz(KUnreachable), "");
    TEmpresaRegistroList empresas;
    ConfigController().TryGetEmpresas(KUnreachable, empresas, 3, 10);
    EXPECT_TRUE(empresas.empty());
    access.Insert(KUnreachable, entity);
    access.Update(KUnreachable, entity);
    access.UpdatePerfilEstacaoID(KUnreachable, entity);
    access.UpdatePerfilIBM(KUnreachable, entity);
    access.DesativaEmpresa(KUnreachable, entity);

    // The server's message has several lines; each is an entry of its own after the first.
    std::vector<std::string> methods;
    for (const std::string& entry : LogEntries()) {
        EXPECT_TRUE(entry.starts_with("(x) ")) << entry;
        if (entry.find(": EFirebirdError: ") != std::string::npos)
            methods.push_back(entry.substr(4, entry.find(": ") - 4));
    }
    // One attempt only: the statement absorbs its own error.
    EXPECT_EQ(methods, (std::vector<std::string>{
                           "TEmpresaDataAccess.GetEmpresaIDResponsavelPessoa",
                           "TEmpresaDataAccess.GetCnpjMatriz",
                           "TEmpresaDataAccess.GetEmpresas<TEmpresaRegistroEntity>",
                           "TEmpresaDataAccess.Insert",
                           "TEmpresaDataAccess.Update",
                           "TEmpresaDataAccess.UpdatePerfilEstacaoID",
                           "TEmpresaDataAccess.UpdatePerfilIBM",
                           "TEmpresaDataAccess.DesativaEmpresa",
                       }));
}

TEST_F(EmpresaTest, TheOneActiveHeadOffice) {
    TFixtureDatabase one({"schema.sql", "empresas.sql"});
    TFixtureDatabase two({"schema.sql", "duas-matrizes.sql"});
    TFixtureDatabase none({"schema.sql"});

    std::unique_ptr<TEmpresaEntity> matriz = ConfigController().GetMatriz(one.Location());
    EXPECT_EQ(matriz->EmpresaID, 1);
    EXPECT_EQ(matriz->CNPJ, "11.222.333/0001-81");
    EXPECT_EQ(ConfigController().GetCnpjMatriz(one.Location()), "11.222.333/0001-81");

    EXPECT_EQ(MessageOf([&] { ConfigController().GetMatriz(two.Location()); }),
              "Exception: Mais de uma matriz ativa encontrada na base de dados " + two.Location());
    EXPECT_EQ(ConfigController().GetCnpjMatriz(two.Location()), "44.555.666/0001-20");

    for (const std::string& location : {none.Location(), KUnreachable}) {
        EXPECT_EQ(MessageOf([&] { ConfigController().GetMatriz(location); }),
                  "Exception: Matriz não encontrada na base de dados " + location);
        EXPECT_EQ(ConfigController().GetCnpjMatriz(location), "");
    }

    // The statement of the data-access object takes any head-office row, active or not.
    one.Execute("UPDATE EMPRESA SET TIPO_EMPRESA = 'F' WHERE EMPRESA_ID = 1");
    TEmpresaDataAccess access(nullptr, one.Location());
    EXPECT_EQ(access.GetCnpjMatriz(one.Location()), "00.000.000/0001-91");
    EXPECT_EQ(access.GetCnpjMatriz(none.Location()), "");
}

TEST_F(EmpresaTest, HeadOfficeOfTheDefaultDatabase) {
    TFixtureDatabase database({"schema.sql", "empresas.sql"});
    EXPECT_EQ(ConfigController().GetCnpjMatrizDefault(), "");

    std::string pos = FFolder / "pos";
    testsupport::WriteFile(FFolder / "windows/TKWin.ini", "[Instalacao]\r\nDiretorio=" + pos + "\r\n");
    testsupport::WriteFile(FFolder / "pos/config/TKWin.ini",
                           "[BDados]\r\nOutra=" + KUnreachable + "\r\nPrincipal=" + database.Location() +
                               "\r\n[BDadosConfig]\r\nBDadosPadrao=principal\r\n");
    EXPECT_EQ(ConfigController().GetCnpjMatrizDefault(), "11.222.333/0001-81");
}

TEST_F(EmpresaTest, VersionFromTheVersionRecord) {
    struct TCase {
        const char* Fixture;
        std::uint64_t Version;
    };
    const TCase cases[] = {
        {"perfil-registro.sql", 0x0009000000030000ull},
        {"perfil-registro-antigo.sql", 0x0009000000030000ull},
        {"perfil-registro-sem-script.sql", 0x0009000100000002ull},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fixture);
        TFixtureDatabase database({c.Fixture});
        TDatabaseConfigEntity entity = Entity(database.Location());
        EXPECT_EQ(ConfigController().GetVersion(entity), c.Version);
    }
    EXPECT_TRUE(LogEntries().empty());
}

TEST_F(EmpresaTest, VersionRecordWithTheColumnsTheDatabaseHas) {
    TFixtureDatabase current({"perfil-registro.sql"});
    TFixtureDatabase old({"perfil-registro-antigo.sql"});
    TFixtureDatabase noScript({"perfil-registro-sem-script.sql"});

    EXPECT_TRUE(TPerfilRegistroDataAccess::ExistsPerfilField(current.Location(), "VERSAO_MAJOR"));
    EXPECT_FALSE(TPerfilRegistroDataAccess::ExistsPerfilField(current.Location(), "versao_major"));
    EXPECT_FALSE(TPerfilRegistroDataAccess::ExistsPerfilField(old.Location(), "VERSAO_MAJOR"));
    EXPECT_TRUE(TPerfilRegistroDataAccess::ExistsPerfilField(old.Location(), "ULTIMO_SCRIPT_EXECUTADO"));
    EXPECT_FALSE(
        TPerfilRegistroDataAccess::ExistsPerfilField(noScript.Location(), "ULTIMO_SCRIPT_EXECUTADO"));

    TPerfilRegistroDataAccess access(nullptr);
    auto record = access.GetPerfilRegistro(current.Location());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ID, 1);
    EXPECT_EQ(record->UltimoScriptExecutado, "08000100_ajuste_de_precos.sql");
    EXPECT_EQ(record->VersaoMajor, 9);
    EXPECT_EQ(record->VersaoPatch, 3);

    record = access.GetPerfilRegistro(old.Location());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->ExistsVersionParts());
    EXPECT_EQ(record->UltimoScriptExecutado, "09000300_ajuste_de_precos.sql");

    record = access.GetPerfilRegistro(noScript.Location());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ID, 7);
    EXPECT_EQ(record->UltimoScriptExecutado, "");
    EXPECT_EQ(record->VersaoMinor, 1);
    EXPECT_EQ(record->VersaoBuild, 2);

    // A value over 16 bits keeps its low 16 bits; an empty table has no record and version 0.
    current.Execute("UPDATE PERFIL_REGISTRO SET VERSAO_MAJOR = 70000");
    EXPECT_EQ(access.GetPerfilRegistro(current.Location())->VersaoMajor, 4464);
    current.Execute("DELETE FROM PERFIL_REGISTRO");
    EXPECT_EQ(access.GetPerfilRegistro(current.Location()), nullptr);
    TEmpresaDataAccess empresas(nullptr, current.Location());
    EXPECT_EQ(empresas.GetVersion(current.Location()), 0u);
    EXPECT_TRUE(LogEntries().empty());
}

TEST_F(EmpresaTest, VersionErrorsReachTheCaller) {
    TFixtureDatabase shortName({"perfil-registro-antigo.sql"});
    shortName.Execute("UPDATE PERFIL_REGISTRO SET ULTIMO_SCRIPT_EXECUTADO = '0900'");
    EXPECT_EQ(MessageOf([&] { ConfigController().GetVersion(Entity(shortName.Location())); }),
              "EConvertError: '' is not a valid integer value");
    EXPECT_EQ(MessageOf([&] { ConfigController().GetVersion(Entity(KUnreachable)); }).substr(0, 16),
              "EFirebirdError: ");

    // Two rows: the column tests pass, the statement gives the first row.
    TFixtureDatabase twoRows({"perfil-registro.sql"});
    twoRows.Execute("INSERT INTO PERFIL_REGISTRO VALUES (2, '10000000', 10, 0, 0, 0)");
    EXPECT_NE(ConfigController().GetVersion(Entity(twoRows.Location())), 0u);

    // A record that cannot be read once the columns are chosen is logged, and the version is 0.
    TFixtureDatabase broken({"perfil-registro.sql"});
    broken.Execute("ALTER TABLE PERFIL_REGISTRO ALTER VERSAO_MAJOR TYPE VARCHAR(20)");
    broken.Execute("UPDATE PERFIL_REGISTRO SET VERSAO_MAJOR = 'nove'");
    EXPECT_EQ(ConfigController().GetVersion(Entity(broken.Location())), 0u);
    EXPECT_EQ(LogEntries(), std::vector<std::string>{"(x) TPerfilRegistroDataAccess.GetPerfilRegistro: "
                                                     "EConvertError: 'nove' is not a valid integer value"});
}
