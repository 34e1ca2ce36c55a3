#include "Vanteo.Controllers.Monitor.h"

#include "Logger.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Controllers.Service.h"
#include "Vanteo.Core.Connection.h"
#include "Vanteo.DataAccess.PerfilRegistro.h"
#include "Vanteo.Utils.Database.h"
#include "Vanteo.Utils.Http.h"
#include "Vanteo.Utils.ServiceManager.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "Vanteo.Utils.h"
#include "platform/FirebirdClient.h"
#include "platform/Profile.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WriteAccess.h"

#include <array>

namespace Vanteo {

using namespace Logger;

namespace {

// The lines before and after the one that reads the schema version.
constexpr std::array<const char*, 44> KStatementHead = {
    "SELECT",
    "    E.EMPRESA_ID,",
    "    E.NOM_EMPRESA,",
    "    E.NUM_CNPJ,",
    "    E.NUM_IE,",
    "    E.CIDADE,",
    "    E.UF,",
    "    E.TIPO_EMPRESA,",
    "",
    "    (SELECT",
    "         MAX(DAT_EMISSAO)",
    "     FROM",
    "         ECF_CONSUMIDOR C",
    "     WHERE",
    "         C.EMPRESA_ID = E.EMPRESA_ID) ULTIMA_EMISSAO,",
    "",
    "    (SELECT",
    "         M.NUM_CNPJ",
    "     FROM",
    "         EMPRESA M",
    "     WHERE",
    "         M.TIPO_EMPRESA = 'M' AND",
    "         SN_ATIVO = 1) CNPJ_MATRIZ,",
    "",
    "    (SELECT FIRST 1",
    "         VERSAO",
    "     FROM",
    "         PERFIL_IBPT",
    "     WHERE",
    "         UF = E.UF",
    "     ORDER BY",
    "         VIGENCIA_FIM DESC) VERSAO_IBPT,",
    "",
    "    (SELECT FIRST 1",
    "         VIGENCIA_FIM",
    "     FROM",
    "         PERFIL_IBPT",
    "     WHERE",
    "         UF = E.UF",
    "     ORDER BY",
    "         VIGENCIA_FIM DESC,",
    "         PERFIL_IBPT_ID DESC) DATA_VENCIMENTO_IBPT,",
    "",
    "    (SELECT",
};

constexpr std::array<const char*, 6> KStatementTail = {
    "     FROM",          "         PERFIL_REGISTRO) VERSAO_TKWIN", "FROM", "    EMPRESA E", "WHERE",
    "    E.SN_ATIVO = 1",
};

const char* const KVersionColumns =
    "         VERSAO_MAJOR || '.' || VERSAO_MINOR || '.' || VERSAO_PATCH || '.' || VERSAO_BUILD";
// The four two-character groups of the last script's name. (The server refuses the
// comma-separated form of SUBSTRING; this one gives the same pieces.)
const char* const KScriptName = "         SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 1 FOR 2) || '.' || "
                                "SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 3 FOR 2) || '.' || "
                                "SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 5 FOR 2) || '.' || "
                                "SUBSTRING(ULTIMO_SCRIPT_EXECUTADO FROM 7 FOR 2)";

std::string SuiteVersion(TServiceEntity& AService) {
    return FormatVersionShort(static_cast<std::uint64_t>(AService.CurrentVersion()), 3);
}

} // namespace

void AddCompanyStatement(TStrings& ASQL, bool ASchemaVersionColumns) {
    for (const char* line : KStatementHead)
        ASQL.Add(line);
    ASQL.Add(ASchemaVersionColumns ? KVersionColumns : KScriptName);
    for (const char* line : KStatementTail)
        ASQL.Add(line);
}

TMonitorController::TMonitorController(TPersistent* AOwner) : TCustomController(AOwner) {}

TMonitorController::~TMonitorController() = default;

bool TMonitorController::DoExecute() {
    try {
        LogDebug(this, "DoExecute", "Carregando BDados de TKWin.Ini");
        const TCollected collected = CollectEmpresas();
        WarnOfWritableClientLibrary();
        if (collected == TCollected::Nothing)
            return false;
        LogDebug(this, "DoExecute", "Enviando dados para monitoria");
        // What was read is still sent; a run that missed a database does not end as a success.
        return SendData() && collected == TCollected::All;
    } catch (const platform::Exception& E) {
        LogError(this, "DoExecute", E);
        return false;
    }
}

// An empty list tells the monitoring service that the installation has no companies: it is
// posted only when that is what the point-of-sale TKWin.ini says, never because the
// installation could not be found or no database could be read.
TMonitorController::TCollected TMonitorController::CollectEmpresas() {
    const std::unique_ptr<TConfigEntity> config = GetConfig();
    if (!config->TKWinIniProblem.empty()) {
        LogError(this, "DoExecute",
                 "A instalação do ponto de venda não foi encontrada: %s; nada foi enviado à monitoria",
                 {config->TKWinIniProblem});
        return TCollected::Nothing;
    }
    std::int64_t read = 0;
    for (const auto& database : config->Databases()) {
        LogDebug(this, "DoExecute", "Carregando empresas BDados (%s)",
                 {DatabasePathOf(database->Database())});
        if (SetEmpresa(database->Database()))
            ++read;
    }
    const auto configured = static_cast<std::int64_t>(config->Databases().size());
    if (configured == 0) {
        LogWarning(this, "DoExecute", "Nenhuma base de dados configurada em %s: a lista vazia é enviada",
                   {config->TKWinIni});
        return TCollected::All;
    }
    if (read == 0) {
        LogError(this, "DoExecute",
                 "Nenhuma das %d bases de dados configuradas pôde ser lida: nada foi enviado à monitoria",
                 {platform::FormatArg(configured)});
        return TCollected::Nothing;
    }
    if (read < configured)
        LogError(this, "DoExecute",
                 "%d das %d bases de dados configuradas não puderam ser lidas: as empresas das demais são "
                 "enviadas e a execução termina com erro",
                 {platform::FormatArg(configured - read), platform::FormatArg(configured)});
    return read < configured ? TCollected::Part : TCollected::All;
}

// The client library runs inside this service, as LocalSystem: whoever else can change it, or
// put a library beside it, can have the service run their code. Said once per run, so that it
// is in every day's log; the run goes on.
void TMonitorController::WarnOfWritableClientLibrary() {
    const auto library = platform::firebird::LoadedDefaultClientLibrary();
    if (!library)
        return;
    const std::string file = library->ModulePath().empty() ? library->FileName() : library->ModulePath();
    std::string writers;
    for (const platform::TWriter& writer : platform::OtherWritersOfFileAndFolders(file))
        writers += (writers.empty() ? "" : ", ") + writer.Object + " (" + writer.Account + ")";
    if (!writers.empty())
        LogWarning(
            this, "DoExecute",
            "A biblioteca cliente %s pode ser alterada por outras contas além de SYSTEM, Administradores e "
            "TrustedInstaller: %s",
            {file, writers});
}

bool TMonitorController::SetEmpresa(const std::string& ADatabase) {
    bool opened = false;
    try {
        TQuery query(nullptr, ADatabase, "");
        AddCompanyStatement(query.SQL(),
                            TPerfilRegistroDataAccess::ExistsPerfilField(ADatabase, "VERSAO_MAJOR"));
        query.Open();
        opened = true;
        while (!query.Eof()) {
            std::unique_ptr<TEmpresaJson> empresa = ReadEmpresa(query);
            LogDebug(this, "SetEmpresa", "Adicionando dados da empresa");
            AddEmpresas(std::move(empresa));
            LogDebug(this, "SetEmpresa", "Próxima empresa");
            query.Next();
        }
        // Read only now: the statement ran to its end of data.
        return true;
    } catch (const platform::Exception& E) {
        // An Error, not a Debug entry: a database that goes unreported must be seen whatever
        // the log settings. The records already added stay, and the run goes on.
        if (opened)
            LogError(this, "SetEmpresa",
                     "Erro ao ler a base de dados %s; as demais empresas dela foram ignoradas: %s",
                     {ADatabase, ExceptionText(E)});
        else
            LogError(this, "SetEmpresa", "A base de dados %s não pôde ser lida: %s",
                     {ADatabase, ExceptionText(E)});
    }
    return false;
}

std::unique_ptr<TEmpresaJson> TMonitorController::ReadEmpresa(TQuery& AQuery) {
    LogDebug(this, "SetEmpresa", "Cria empresa vazia");
    auto empresa = std::make_unique<TEmpresaJson>();
    LogDebug(this, "SetEmpresa", "Alimenta dados empresa");
    const std::int32_t id = AQuery.FieldByName("EMPRESA_ID").AsInteger();
    LogDebug(this, "SetEmpresa", "Carregando dados da empresa %d", {platform::FormatArg(id)});
    empresa->Id = id;
    empresa->UltimaAtualizacaoDados = platform::Now();
    empresa->RazaoSocial = AQuery.FieldByName("NOM_EMPRESA").AsString();
    empresa->CNPJ = AQuery.FieldByName("NUM_CNPJ").AsString();
    empresa->IE = AQuery.FieldByName("NUM_IE").AsString();
    empresa->Cidade = AQuery.FieldByName("CIDADE").AsString();
    empresa->UF = AQuery.FieldByName("UF").AsString();
    empresa->MatrizFilial = AQuery.FieldByName("TIPO_EMPRESA").AsString();
    empresa->CNPJMatriz = AQuery.FieldByName("CNPJ_MATRIZ").AsString();
    empresa->VersaoTKWIN = FormatVersion(ParseVersion(AQuery.FieldByName("VERSAO_TKWIN").AsString()));
    const TInstallationVersions& versions = InstallationVersions();
    empresa->VersaoTKSOA = versions.TKSOA;
    empresa->VersaoLayoutNFe = versions.LayoutNFe;
    TField& vencimento = AQuery.FieldByName("DATA_VENCIMENTO_IBPT");
    empresa->VencimentoIBPT = vencimento.IsNull() ? platform::TDateTime{} : vencimento.AsDateTime();
    empresa->VersaoIBPT = AQuery.FieldByName("VERSAO_IBPT").AsString();
    const std::pair<const char*, std::string TInstallationVersions::*> suite[] = {
        {"Steerwell", &TInstallationVersions::Steerwell}, {"Datawell", &TInstallationVersions::Datawell},
        {"Fetchwell", &TInstallationVersions::Fetchwell}, {"Watchwell", &TInstallationVersions::Watchwell},
        {"Renewell", &TInstallationVersions::Renewell},   {"Renewguard", &TInstallationVersions::Renewguard},
    };
    std::string TEmpresaJson::*const targets[] = {
        &TEmpresaJson::VersaoSteerwell, &TEmpresaJson::VersaoDatawell, &TEmpresaJson::VersaoFetchwell,
        &TEmpresaJson::VersaoWatchwell, &TEmpresaJson::VersaoRenewell, &TEmpresaJson::VersaoRenewguard};
    for (std::size_t i = 0; i < std::size(suite); ++i) {
        LogDebug(this, "SetEmpresa", "Carregando versão do %s", {suite[i].first});
        (*empresa).*targets[i] = versions.*suite[i].second;
    }
    return empresa;
}

void TMonitorController::AddEmpresas(std::unique_ptr<TEmpresaJson> AEmpresa) {
    LogDebug(this, "AddEmpresas", "Verifica se já add");
    if (FIds.count(AEmpresa->Id) != 0) {
        LogDebug(this, "AddEmpresas", "Já estava add");
        WarnOfAnotherCompany(*AEmpresa);
        return;
    }
    LogDebug(this, "AddEmpresas", "Add empresa");
    FIds.insert(AEmpresa->Id);
    Empresas.Add(std::move(AEmpresa));
    LogDebug(this, "AddEmpresas", "Empresa add");
}

// Two databases whose companies share an id but not a CNPJ are two companies, of which only
// the first is reported: the log says so.
void TMonitorController::WarnOfAnotherCompany(const TEmpresaJson& ADiscarded) {
    for (std::size_t i = 0; i < Empresas.Count(); ++i) {
        const TEmpresaJson& kept = Empresas[i];
        if (kept.Id != ADiscarded.Id)
            continue;
        if (!platform::SameText(kept.CNPJ, ADiscarded.CNPJ))
            LogWarning(this, "AddEmpresas",
                       "A empresa %d de CNPJ %s foi descartada: o mesmo Id já foi lido com o CNPJ %s",
                       {platform::FormatArg(ADiscarded.Id), ADiscarded.CNPJ, kept.CNPJ});
        return;
    }
}

// The values are the same for every company of the installation: read once per run, so the
// run's cost does not grow with the number of companies. A failed read is not kept: the
// next database tries again.
const TMonitorController::TInstallationVersions& TMonitorController::InstallationVersions() {
    if (FVersions)
        return *FVersions;
    TInstallationVersions versions;
    // The executable's path without the quotes and arguments of its registration.
    const std::string tksoa = ExecutablePathOf(GetTKSOABinaryPath());
    versions.TKSOA = GetVersaoTKSOA(tksoa);
    versions.LayoutNFe = GetVersaoLayoutNFe(tksoa);
    versions.Steerwell = FormatVersionShort(ReadFileVersion(PathInExecutableFolder("Steerwell.exe")), 3);
    versions.Datawell = SuiteVersion(DatawellEntity());
    versions.Fetchwell = SuiteVersion(FetchwellEntity());
    versions.Watchwell = SuiteVersion(WatchwellEntity());
    versions.Renewell = SuiteVersion(RenewellEntity());
    versions.Renewguard = SuiteVersion(RenewguardEntity());
    return FVersions.emplace(std::move(versions));
}

std::string TMonitorController::GetTKSOABinaryPath() {
    TServiceManager manager;
    manager.SetActive(true);
    manager.RebuildServicesList();
    TServiceInfo* service = manager.GetServiceByName("svcTKSOA");
    return service ? service->BinaryPath() : std::string();
}

// A path without a folder would be looked for in the process's current folder, which says
// nothing about where TKSOA is installed.
std::string TMonitorController::GetVersaoTKSOA(const std::string& AExecutable) {
    if (DirectoryOf(AExecutable).empty() || !platform::FileExists(AExecutable))
        return {};
    return FormatVersion(ReadFileVersion(AExecutable));
}

std::string TMonitorController::GetVersaoLayoutNFe(const std::string& AExecutable) {
    const std::string folder = DirectoryOf(AExecutable);
    if (folder.empty() || !platform::FileExists(folder + "TKSOA.INI"))
        return {};
    return platform::TIniFile(folder + "TKSOA.INI").ReadString("GERAL", "VersaoNfe", "");
}

std::unique_ptr<TConfigEntity> TMonitorController::GetConfig() {
    return ConfigController().Get();
}

bool TMonitorController::SendData() {
    std::string url;
    {
        const std::unique_ptr<TConfigEntity> config = GetConfig();
        url = MonitoringUrl(config->Environment);
    }
    // The answer is looked at: a list that was not delivered is a failed run, not a success.
    const TPostJsonResult result = PostJson(url, Empresas);
    if (result.Delivered)
        return true;
    LogError(this, "SendData", "Os dados não foram entregues à monitoria (%s): %s", {url, result.Text});
    return false;
}

} // namespace Vanteo
