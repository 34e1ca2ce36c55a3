#include "Vanteo.DataAccess.Empresa.h"

#include "Logger.h"
#include "Vanteo.DataAccess.PerfilRegistro.h"
#include "platform/Convert.h"

namespace Vanteo {

namespace {

constexpr std::int32_t KPerfilIBM = 266;
constexpr std::int32_t KPerfilEstacaoID = 269;

void AddLines(TQuery& AQuery, std::initializer_list<const char*> ALines) {
    for (const char* line : ALines)
        AQuery.SQL().Add(line);
}

const char* YesNo(bool AValue) {
    return AValue ? "S" : "N";
}

// The parameters S4 and S5 share.
void SetRegistroParameters(TQuery& AQuery, const TEmpresaRegistroEntity& AEntity) {
    AQuery.ParamByName("EMPRESA_ID").SetAsInteger(AEntity.EmpresaID);
    AQuery.ParamByName("NOM_EMPRESA").SetAsString(AEntity.Razao);
    AQuery.ParamByName("NUM_IE").SetAsString(AEntity.InscricaoEstadual);
    AQuery.ParamByName("ENDERECO").SetAsString(AEntity.Rua);
    AQuery.ParamByName("COMPLEMENTO").SetAsString(AEntity.Complemento);
    AQuery.ParamByName("NUMERO").SetAsString(AEntity.Numero);
    AQuery.ParamByName("BAIRRO").SetAsString(AEntity.Bairro);
    AQuery.ParamByName("CIDADE").SetAsString(AEntity.Cidade);
    AQuery.ParamByName("CIDADE_ID").SetAsInteger(AEntity.CidadeID);
    AQuery.ParamByName("UF").SetAsString(AEntity.UF);
    AQuery.ParamByName("CEP").SetAsString(AEntity.CEP);
    AQuery.ParamByName("SN_ATIVO").SetAsInteger(AEntity.Ativo ? 1 : 0);
    AQuery.ParamByName("TIPO_EMPRESA").SetAsString(TipoEmpresaToCode(AEntity.TipoEmpresa));
    AQuery.ParamByName("MODO_OPERACAO_BANCO_DADOS")
        .SetAsString(ModoOperacaoToCode(AEntity.ModoOperacaoBancoDados));
    AQuery.ParamByName("SN_LANC_BANCARIO_MATRIZ").SetAsString(YesNo(AEntity.LancamentoBancarioMatriz));
    AQuery.ParamByName("BC_WINDOWS").SetAsInteger(TipoBalcoraToValue(AEntity.TipoBalcora));
    AQuery.ParamByName("CENTRALIZAR_PRECO_ESPECIAL").SetAsString(YesNo(AEntity.PrecoEspecialCentralizado));
    AQuery.ParamByName("FANTASIA").SetAsString(AEntity.NomeFantasia);
    AQuery.ParamByName("EMPRESA_ID_RESPONSAVEL_PESSOA").SetAsInteger(AEntity.EmpresaIDCadastroPessoa);
    AQuery.ParamByName("SN_NFE").SetAsString(YesNo(AEntity.NFe));
}

const char* const KUpdateOrInsertPerfil =
    "UPDATE OR INSERT INTO PERFIL_EMPRESA_EMPRESA  (VALOR, EMPRESA_ID, PERFIL_EMPRESA_ID)  VALUES ( :VALOR, "
    ":EMPRESA_ID, :PERFIL_EMPRESA_ID )  MATCHING (EMPRESA_ID, PERFIL_EMPRESA_ID) ";

} // namespace

std::int32_t TEmpresaDataAccess::GetEmpresaIDResponsavelPessoa(const std::string& ADataBase,
                                                               const std::string& ACNPJ) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Add("SELECT EMPRESA_ID FROM EMPRESA WHERE NUM_CNPJ = :NUM_CNPJ");
    query.ParamByName("NUM_CNPJ").SetAsString(ACNPJ);
    try {
        query.Open();
        return query.IsEmpty() ? 0 : query.FieldByName("EMPRESA_ID").AsInteger();
    } catch (const platform::Exception& E) {
        try {
            query.Rollback();
        } catch (const platform::Exception&) {
            // The error that counts is the statement's, logged below.
        }
        Logger::LogError(this, "GetEmpresaIDResponsavelPessoa", E);
        return 0;
    }
}

void TEmpresaDataAccess::GetEmpresas(TEmpresaList* AMatrizes, TEmpresaList* AFiliais) {
    try {
        std::string filter;
        if (AMatrizes)
            filter += "'M'";
        if (AFiliais)
            filter += std::string(filter.empty() ? "" : ",") + "'F'";
        TQuery query(nullptr, Transaction(), "");
        AddLines(query, {"SELECT", "  EMPRESA_ID,", "  NUM_CNPJ,", "  NOM_EMPRESA,", "  TIPO_EMPRESA", "FROM",
                         "  EMPRESA", "WHERE", "  SN_ATIVO = 1"});
        if (!filter.empty())
            query.SQL().Add("AND TIPO_EMPRESA IN (" + filter + ")");
        AddLines(query, {"ORDER BY", "  TIPO_EMPRESA DESC, NUM_CNPJ"});
        query.Open();
        for (; !query.Eof(); query.Next()) {
            TTipoEmpresa tipo = TipoEmpresaFromCode(query.FieldByName("TIPO_EMPRESA").AsString());
            std::string cnpj = query.FieldByName("NUM_CNPJ").AsString();
            TEmpresaList* target = tipo == TTipoEmpresa::Filial ? AFiliais : AMatrizes;
            if (target && !ContainsCNPJ(*target, cnpj))
                target->push_back(ReadEmpresa(query));
        }
    } catch (const platform::Exception& E) {
        Logger::LogError(this, "GetEmpresas<TEmpresaEntity>",
                         "Ocorreu um erro ao obter a lista de empresas: %s", E);
    }
}

void TEmpresaDataAccess::GetEmpresas(const std::string& ADataBase, TEmpresaRegistroList& AEmpresas) {
    TQuery query(nullptr, ADataBase, "");
    try {
        AddLines(query, {"SELECT",
                         "    E.EMPRESA_ID,",
                         "    E.NOM_EMPRESA,",
                         "    E.FANTASIA,",
                         "    E.SIGLA,",
                         "    E.NUM_CNPJ,",
                         "    E.NUM_IE,",
                         "    E.ENDERECO,",
                         "    E.BAIRRO,",
                         "    E.CIDADE,",
                         "    E.CIDADE_ID,",
                         "    E.UF,",
                         "    E.CEP,",
                         "    E.SN_ATIVO,",
                         "    E.TIPO_EMPRESA,",
                         "    E.MODO_OPERACAO_BANCO_DADOS,",
                         "    E.SN_LANC_BANCARIO_MATRIZ,",
                         "    E.SN_NFE,",
                         "    E.BC_WINDOWS,",
                         "    E.CENTRALIZAR_PRECO_ESPECIAL,",
                         "    E.COMPLEMENTO,",
                         "    E.NUMERO,",
                         "    E.EMPRESA_ID_RESPONSAVEL_PESSOA,",
                         "    P.VALOR AS IBM,",
                         "    Q.VALOR AS ESTACAO_ID",
                         "FROM",
                         "    EMPRESA E",
                         "LEFT JOIN",
                         "    PERFIL_EMPRESA_EMPRESA P ON (P.EMPRESA_ID = E.EMPRESA_ID AND",
                         "    P.PERFIL_EMPRESA_ID = :PARAM_IBM)",
                         "LEFT JOIN",
                         "    PERFIL_EMPRESA_EMPRESA Q ON (Q.EMPRESA_ID = E.EMPRESA_ID AND",
                         "    Q.PERFIL_EMPRESA_ID = :PARAM_ESTACAO_ID)"});
        query.ParamByName("PARAM_IBM").SetAsInteger(KPerfilIBM);
        query.ParamByName("PARAM_ESTACAO_ID").SetAsInteger(KPerfilEstacaoID);
        query.Open();
        if (query.IsEmpty())
            return;
        for (query.First(); !query.Eof(); query.Next())
            AEmpresas.push_back(ReadEmpresaRegistro(query));
    } catch (const platform::Exception& E) {
        Logger::LogError(this, "GetEmpresas<TEmpresaRegistroEntity>", E);
    }
}

void TEmpresaDataAccess::ExecuteWrite(TQuery& AQuery, const char* AMethod) {
    try {
        AQuery.ExecSQL();
        AQuery.Commit();
    } catch (const platform::Exception& E) {
        try {
            AQuery.Rollback();
        } catch (const platform::Exception&) {
            // Nothing was written; the error that counts is the statement's, logged below.
        }
        Logger::LogError(this, AMethod, E);
    }
}

void TEmpresaDataAccess::Insert(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Add(
        "INSERT INTO EMPRESA(  EMPRESA_ID,  NOM_EMPRESA,  NUM_CNPJ,  NUM_IE,  ENDERECO,  COMPLEMENTO,  "
        "NUMERO,  "
        "BAIRRO,  CIDADE,  CIDADE_ID,  UF,  CEP,  SN_ATIVO,  TIPO_EMPRESA,  MODO_OPERACAO_BANCO_DADOS,  "
        "SN_LANC_BANCARIO_MATRIZ,  BC_WINDOWS,  CENTRALIZAR_PRECO_ESPECIAL,  FANTASIA,  "
        "EMPRESA_ID_RESPONSAVEL_PESSOA,  SN_NFE)VALUES (  :EMPRESA_ID,  :NOM_EMPRESA,  :NUM_CNPJ,  :NUM_IE,  "
        ":ENDERECO,  :COMPLEMENTO,  :NUMERO,  :BAIRRO,  :CIDADE,  :CIDADE_ID,  :UF,  :CEP,  :SN_ATIVO,  "
        ":TIPO_EMPRESA,  :MODO_OPERACAO_BANCO_DADOS,  :SN_LANC_BANCARIO_MATRIZ,  :BC_WINDOWS,  "
        ":CENTRALIZAR_PRECO_ESPECIAL,  :FANTASIA,  :EMPRESA_ID_RESPONSAVEL_PESSOA,  :SN_NFE)");
    SetRegistroParameters(query, AEntity);
    query.ParamByName("NUM_CNPJ").SetAsString(AEntity.CNPJ);
    ExecuteWrite(query, "Insert");
}

void TEmpresaDataAccess::Update(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Add(
        "UPDATE EMPRESA SET "
        "NOM_EMPRESA=:NOM_EMPRESA,ENDERECO=:ENDERECO,BAIRRO=:BAIRRO,COMPLEMENTO=:COMPLEMENTO,"
        "NUMERO=:NUMERO,CIDADE=:CIDADE,CIDADE_ID=:CIDADE_ID,UF=:UF,CEP=:CEP,SN_ATIVO=:SN_ATIVO,NUM_IE=:NUM_"
        "IE,"
        "TIPO_EMPRESA=:TIPO_EMPRESA,MODO_OPERACAO_BANCO_DADOS=:MODO_OPERACAO_BANCO_DADOS,"
        "SN_LANC_BANCARIO_MATRIZ=:SN_LANC_BANCARIO_MATRIZ,SN_NFE=:SN_NFE,BC_WINDOWS=:BC_WINDOWS,"
        "CENTRALIZAR_PRECO_ESPECIAL=:CENTRALIZAR_PRECO_ESPECIAL,FANTASIA =:FANTASIA,"
        "EMPRESA_ID_RESPONSAVEL_PESSOA =:EMPRESA_ID_RESPONSAVEL_PESSOA WHERE EMPRESA_ID=:EMPRESA_ID");
    SetRegistroParameters(query, AEntity);
    ExecuteWrite(query, "Update");
}

void TEmpresaDataAccess::UpdatePerfilEstacaoID(const std::string& ADataBase,
                                               const TEmpresaRegistroEntity& AEntity) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Add(KUpdateOrInsertPerfil);
    query.ParamByName("VALOR").SetAsString(std::to_string(AEntity.EstacaoID));
    query.ParamByName("EMPRESA_ID").SetAsInteger(AEntity.EmpresaID);
    query.ParamByName("PERFIL_EMPRESA_ID").SetAsInteger(KPerfilEstacaoID);
    ExecuteWrite(query, "UpdatePerfilEstacaoID");
}

void TEmpresaDataAccess::UpdatePerfilIBM(const std::string& ADataBase,
                                         const TEmpresaRegistroEntity& AEntity) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Add(KUpdateOrInsertPerfil);
    query.ParamByName("VALOR").SetAsString(AEntity.IBM);
    query.ParamByName("EMPRESA_ID").SetAsInteger(AEntity.EmpresaID);
    query.ParamByName("PERFIL_EMPRESA_ID").SetAsInteger(KPerfilIBM);
    ExecuteWrite(query, "UpdatePerfilIBM");
}

void TEmpresaDataAccess::DesativaEmpresa(const std::string& ADataBase,
                                         const TEmpresaRegistroEntity& AEntity) {
    TQuery query(nullptr, ADataBase, "");
    query.SQL().Add("UPDATE EMPRESA SET SN_ATIVO=0 WHERE EMPRESA_ID=:EMPRESA_ID");
    query.ParamByName("EMPRESA_ID").SetAsInteger(AEntity.EmpresaID);
    ExecuteWrite(query, "DesativaEmpresa");
}

std::uint64_t TEmpresaDataAccess::GetVersion(const std::string& ADatabase) {
    TPerfilRegistroDataAccess access(nullptr);
    std::unique_ptr<TPerfilRegistroEntity> record = access.GetPerfilRegistro(ADatabase);
    return record ? record->Version().Version : 0;
}

std::string TEmpresaDataAccess::GetCnpjMatriz(const std::string& ADatabase) {
    TQuery query(nullptr, ADatabase, "");
    try {
        AddLines(query, {"SELECT", " NUM_CNPJ", "FROM", " EMPRESA", "WHERE", " TIPO_EMPRESA = 'M'"});
        query.Open();
        return query.IsEmpty() ? std::string() : query.FieldByName("NUM_CNPJ").AsString();
    } catch (const platform::Exception& E) {
        Logger::LogError(this, "GetCnpjMatriz", E);
        return {};
    }
}

std::unique_ptr<TEmpresaEntity> TEmpresaDataAccess::ReadEmpresa(TQuery& AQuery) {
    if (AQuery.IsEmpty())
        return nullptr;
    auto entity = std::make_unique<TEmpresaEntity>(nullptr);
    entity->EmpresaID = AQuery.FieldByName("EMPRESA_ID").AsInteger();
    entity->CNPJ = AQuery.FieldByName("NUM_CNPJ").AsString();
    entity->TipoEmpresa = TipoEmpresaFromCode(AQuery.FieldByName("TIPO_EMPRESA").AsString());
    entity->Razao = AQuery.FieldByName("NOM_EMPRESA").AsString();
    return entity;
}

std::unique_ptr<TEmpresaRegistroEntity> TEmpresaDataAccess::ReadEmpresaRegistro(TQuery& AQuery) {
    if (AQuery.IsEmpty())
        return nullptr;
    auto entity = std::make_unique<TEmpresaRegistroEntity>(nullptr);
    auto text = [&](const char* AName) { return AQuery.FieldByName(AName).AsString(); };
    auto integer = [&](const char* AName) { return AQuery.FieldByName(AName).AsInteger(); };
    entity->EmpresaID = integer("EMPRESA_ID");
    entity->CNPJ = text("NUM_CNPJ");
    entity->TipoEmpresa = TipoEmpresaFromCode(text("TIPO_EMPRESA"));
    entity->Razao = text("NOM_EMPRESA");
    entity->NomeFantasia = text("FANTASIA");
    entity->Sigla = text("SIGLA");
    entity->InscricaoEstadual = text("NUM_IE");
    entity->Rua = text("ENDERECO");
    entity->Bairro = text("BAIRRO");
    entity->Cidade = text("CIDADE");
    entity->CidadeID = integer("CIDADE_ID");
    entity->UF = text("UF");
    entity->CEP = text("CEP");
    entity->Ativo = integer("SN_ATIVO") == 1;
    ModoOperacaoFromCode(text("MODO_OPERACAO_BANCO_DADOS"), entity->ModoOperacaoBancoDados);
    entity->LancamentoBancarioMatriz = text("SN_LANC_BANCARIO_MATRIZ") == "S";
    entity->NFe = text("SN_NFE") == "S";
    TipoBalcoraFromValue(integer("BC_WINDOWS"), entity->TipoBalcora);
    entity->PrecoEspecialCentralizado = text("CENTRALIZAR_PRECO_ESPECIAL") == "S";
    entity->Complemento = text("COMPLEMENTO");
    entity->Numero = text("NUMERO");
    entity->EmpresaIDCadastroPessoa = integer("EMPRESA_ID_RESPONSAVEL_PESSOA");
    entity->IBM = text("IBM");
    entity->EstacaoID = platform::TryStrToInt(text("ESTACAO_ID")).value_or(0);
    return entity;
}

} // namespace Vanteo
