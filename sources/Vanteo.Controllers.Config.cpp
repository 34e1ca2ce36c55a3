#include "Vanteo.Controllers.Config.h"

#include "Logger.h"
#include "Vanteo.Core.Helper.Connection.h"
#include "Vanteo.DataAccess.Empresa.h"
#include "Vanteo.Utils.Crypt.h"
#include "Vanteo.Utils.Database.h"
#include "Vanteo.Utils.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/Profile.h"
#include "platform/System.h"
#include "platform/TestBuild.h"
#include "platform/Text.h"

#include <algorithm>
#include <exception>
#include <string>

namespace Vanteo {

namespace {

constexpr std::uint32_t KMinute = 60000;
constexpr std::uint32_t KDay = 86400000;
constexpr std::array<std::uint32_t, 2> KUsualMinimum = {KMinute, 15 * KMinute};
constexpr std::array<std::uint32_t, 2> KOneMinute = {KMinute, KMinute};
constexpr std::array<std::uint32_t, 2> KOneDay = {KDay, KDay};

constexpr const char* KGeneral = "GENERAL";
constexpr const char* KProxy = "PROXY";
constexpr const char* KTimers = "TIMERS";
constexpr const char* KLog = "LOG";
// The database accounts; kept apart from the proxy's.
constexpr const char* KDatabase = "DATABASE";
constexpr const char* KUpdate = "UPDATE";

std::unique_ptr<TConfigController>& Instance() {
    static std::unique_ptr<TConfigController> instance;
    return instance;
}

// A stored password; one that cannot be unscrambled reads as AFallback.
std::string ReadScrambled(const platform::TIniFile& AIni, const char* ASection, const char* AKey,
                          const std::string& AFallback) {
    try {
        return Unscramble(AIni.ReadString(ASection, AKey, ""));
    } catch (const std::exception&) {
        return AFallback;
    }
}

// An account setting: a missing, blank or unreadable value means the built-in account, so
// an installation without the keys works as before.
std::string ReadAccount(const platform::TIniFile& AIni, const char* AKey, const char* ADefault,
                        bool AScrambled) {
    std::string value = Trim(AIni.ReadString(KDatabase, AKey, ""));
    if (value.empty())
        return ADefault;
    if (!AScrambled)
        return value;
    std::string plain = ReadScrambled(AIni, KDatabase, AKey, "");
    return plain.empty() ? std::string(ADefault) : plain;
}

void ReadCredentials(const platform::TIniFile& AIni, TCredentialsConfigEntity& ACredentials) {
    ACredentials.Username = ReadAccount(AIni, "Username", KDefaultDatabaseUsername, false);
    ACredentials.Password = ReadAccount(AIni, "Password", KDefaultDatabasePassword, true);
    ACredentials.AdminUsername = ReadAccount(AIni, "AdminUsername", KDefaultAdminUsername, false);
    ACredentials.AdminPassword = ReadAccount(AIni, "AdminPassword", KDefaultAdminPassword, true);
}

bool HasBuiltInAccounts(const TCredentialsConfigEntity& ACredentials) {
    return ACredentials.Username == KDefaultDatabaseUsername &&
           ACredentials.Password == KDefaultDatabasePassword &&
           ACredentials.AdminUsername == KDefaultAdminUsername &&
           ACredentials.AdminPassword == KDefaultAdminPassword;
}

// Only the accounts' own keys change: the section may hold other settings and comments.
// The built-in accounts need no keys, and a section left empty goes.
void SaveCredentials(platform::TIniFile& AIni, const TCredentialsConfigEntity& ACredentials) {
    const std::array<std::pair<const char*, std::string>, 4> keys = {{
        {"Username", ACredentials.Username},
        {"Password", Scramble(ACredentials.Password)},
        {"AdminUsername", ACredentials.AdminUsername},
        {"AdminPassword", Scramble(ACredentials.AdminPassword)},
    }};
    const bool builtIn = HasBuiltInAccounts(ACredentials);
    for (const auto& [key, value] : keys) {
        if (builtIn)
            AIni.DeleteKey(KDatabase, key);
        else
            AIni.WriteString(KDatabase, key, value);
    }
}

} // namespace

// clang-format off
const std::array<TTimerSetting, 18> KTimerSettings = {{
    {"DOWNLOAD_PROGRAM", &TTimersConfigEntity::DownloadProgramInterval, 1800000, KUsualMinimum, KOneDay},
    {"DOWNLOAD_DATA", &TTimersConfigEntity::DownloadDataInterval, 1800000, KUsualMinimum, KOneDay},
    {"INSTALL_PROGRAM", &TTimersConfigEntity::InstallProgramInterval, 1800000, KUsualMinimum, KOneDay},
    {"UPDATE_TKWIN", &TTimersConfigEntity::UpdateTKWinInterval, 1800000, KUsualMinimum, KOneDay},
    {"UPDATE_CARTAO", &TTimersConfigEntity::UpdateCartaoInterval, 1800000, KUsualMinimum, KOneDay},
    {"UPDATE_IBPT", &TTimersConfigEntity::UpdateIBPTInterval, 1800000, KUsualMinimum, KOneDay},
    {"UPDATE_TANKORA", &TTimersConfigEntity::UpdateTankora, 300, KOneMinute, KOneDay},
    {"UPDATE_BENEFICIOS", &TTimersConfigEntity::UpdateBeneficiosInterval, 86400000, KUsualMinimum, KOneDay},
    {"UPLOAD_DATA", &TTimersConfigEntity::UploadDataInterval, 600000, KOneMinute, KOneDay},
    {"APPLY_PATCH", &TTimersConfigEntity::ApplyPatchInterval, 1800000, KUsualMinimum, KOneDay},
    {"SAVE_BCWIN", &TTimersConfigEntity::SaveBCwinInterval, 1800000, KUsualMinimum, KOneDay},
    {"IPP_INTEGRACAO", &TTimersConfigEntity::ExecutarIntegracaoIpirangaInterval, 10800000, KUsualMinimum, KOneDay},
    {"IPP_ENVIAR_ESTOQUE_IPIRANGA", &TTimersConfigEntity::EnviarEstoqueIpirangaInterval, 10800000, KUsualMinimum, KOneDay},
    {"IPP_ENVIAR_COMPRAS_IPIRANGA", &TTimersConfigEntity::EnviarComprasIpirangaInterval, 10800000, KUsualMinimum, KOneDay},
    {"IPP_ENVIAR_FUNCIONARIOS_IPIRANGA", &TTimersConfigEntity::EnviarFuncionariosIpirangaInterval, 10800000, KUsualMinimum, KOneDay},
    {"IPP_ENVIAR_VENDAS_IPIRANGA", &TTimersConfigEntity::EnviarVendasIpirangaInterval, 300000, KUsualMinimum, KOneDay},
    {"IPP_ATUALIZAR_STATUS", &TTimersConfigEntity::AtualizarStatusIpirangaInterval, 180000, KUsualMinimum, KOneDay},
    {"UPDATE_ALIQUOTAS_COMBUSTIVEIS_MONOFASICOS", &TTimersConfigEntity::UpdateAliquotasCombustiveisInterval, 1800000, KUsualMinimum, KOneDay},
}};
// clang-format on

std::uint32_t LimitTimerValue(const TTimerSetting& ASetting, TEnvironment AEnvironment, std::int64_t AValue) {
    std::size_t index = AEnvironment == TEnvironment::Debug ? 0 : 1;
    std::uint32_t low = ASetting.Minimum[index], high = ASetting.Maximum[index];
    if (AValue < 0 || AValue < static_cast<std::int64_t>(low))
        return low;
    return AValue > static_cast<std::int64_t>(high) ? high : static_cast<std::uint32_t>(AValue);
}

TConfigController& TConfigController::Create(TPersistent* AOwner) {
    auto& instance = Instance();
    if (!instance)
        instance.reset(new TConfigController());
    instance->Initialize(AOwner);
    return *instance;
}

void TConfigController::ReleaseInstance() {
    // Cleared before the object goes, so nothing reaches a half-destroyed instance.
    std::unique_ptr<TConfigController> released = std::move(Instance());
    released.reset();
}

TConfigController& ConfigController() {
    auto& instance = Instance();
    if (!instance)
        instance.reset(new TConfigController());
    return *instance;
}

std::unique_ptr<TConfigEntity> TConfigController::Get(TUnreadableFile AUnreadable) {
    auto config = std::make_unique<TConfigEntity>(nullptr);
    Load(*config, AUnreadable);
    return config;
}

platform::TIniFile TConfigController::ReadIni(const std::string& APath, TUnreadableFile AUnreadable,
                                              bool* AUnread) {
    try {
        return platform::TIniFile(APath);
    } catch (const platform::EInOutError& E) {
        if (AUnreadable == TUnreadableFile::Raise)
            throw;
        try {
            Logger::LogWarning(
                this, "Load",
                "O arquivo %s não pôde ser lido; serão usados os valores padrão do que ele contém: %s",
                {APath, Logger::ExceptionText(E)});
        } catch (const std::exception&) {
            // An unwritable log has been reported by the writer; the load goes on.
        }
        if (AUnread)
            *AUnread = true;
        return platform::TIniFile::Empty(APath);
    }
}

// The databases of the point-of-sale TKWin.ini, default first, and why they could not be read
// when they could not (Problem stays empty for a file that was read and lists none).
void TConfigController::LoadDatabases(TConfigEntity& AConfig, TUnreadableFile AUnreadable) {
    const TPosInstallation installation = FindPosInstallation();
    AConfig.TKWinIni = installation.Folder.empty()
                           ? std::string()
                           : installation.Folder + "config" + platform::PathDelim + "TKWin.ini";
    AConfig.TKWinIniProblem = installation.Problem;
    AConfig.DefaultDatabase.clear();
    AConfig.Databases().clear();
    if (AConfig.TKWinIni.empty())
        return;
    if (!platform::FileExists(AConfig.TKWinIni)) {
        AConfig.TKWinIniProblem = platform::Format("o arquivo %s não foi encontrado", {AConfig.TKWinIni});
        return;
    }
    bool unread = false;
    platform::TIniFile tkwin = ReadIni(AConfig.TKWinIni, AUnreadable, &unread);
    if (unread)
        AConfig.TKWinIniProblem = platform::Format("o arquivo %s não pôde ser lido", {AConfig.TKWinIni});
    std::string defaultKey = tkwin.ReadString("BDadosConfig", "BDadosPadrao", "");
    for (const std::string& key : tkwin.ReadSection("BDados")) {
        auto entity = std::make_unique<TDatabaseConfigEntity>(&AConfig);
        entity->SetDatabase(tkwin.ReadString("BDados", key, ""));
        if (ContainsDatabase(AConfig.Databases(), entity->Database()))
            continue;
        if (platform::SameText(key, defaultKey)) {
            AConfig.DefaultDatabase = entity->Database();
            AConfig.Databases().insert(AConfig.Databases().begin(), std::move(entity));
        } else {
            AConfig.Databases().push_back(std::move(entity));
        }
    }
}

void TConfigController::Load(TConfigEntity& AConfig, TUnreadableFile AUnreadable) {
    LoadDatabases(AConfig, AUnreadable);

    bool suiteUnread = false;
    platform::TIniFile ini = ReadIni(SuiteIniPath(), AUnreadable, &suiteUnread);
    AConfig.Environment = IntegerToEnvironment(
        ini.ReadInteger(KGeneral, "Environment", EnvironmentToInteger(TEnvironment::Release)));

    TProxyConfigEntity& proxy = AConfig.Proxy();
    proxy.Active = ini.ReadBool(KProxy, "Active", false);
    proxy.Address = ini.ReadString(KProxy, "Host", "");
    proxy.Port = ini.ReadInteger(KProxy, "Port", 0);
    proxy.Username = ini.ReadString(KProxy, "Username", "");
    proxy.Password = ReadScrambled(ini, KProxy, "Password", "");

    for (const TTimerSetting& setting : KTimerSettings) {
        std::int32_t value =
            ini.ReadInteger(KTimers, setting.Key, static_cast<std::int32_t>(setting.Default));
        AConfig.Timers().*setting.Field = LimitTimerValue(setting, AConfig.Environment, value);
    }

    TLogConfigEntity& log = AConfig.Log();
    log.Levelling = static_cast<Logger::TLevelling>(ini.ReadInteger(KLog, "Levelling", 0) & 0xFF);
    log.CustomLevels =
        Logger::TLevels::FromBits(static_cast<std::uint8_t>(ini.ReadInteger(KLog, "CustomLevels", 0) & 0xFF));
    log.UseUTC = ini.ReadBool(KLog, "UseUTC", false);
    // A negative value keeps everything rather than guessing what was meant.
    log.KeepDays = std::max<std::int32_t>(0, ini.ReadInteger(KLog, "KeepDays", 30));
    // A setting that could not be read is not the default: the file may keep logs longer,
    // and a removed log cannot be brought back. Nothing is removed then.
    if (suiteUnread)
        log.KeepDays = 0;

    ReadCredentials(ini, AConfig.Credentials());

    AConfig.AllowUnsignedUpdates = ini.ReadBool(KUpdate, "AllowUnsigned", false);
}

void TConfigController::Save(const TConfigEntity& AConfig) {
    platform::TIniFile ini(SuiteIniPath());

    ini.EraseSection(KGeneral);
    ini.WriteInteger(KGeneral, "Environment", EnvironmentToInteger(AConfig.Environment));

    const TProxyConfigEntity& proxy = AConfig.Proxy();
    ini.EraseSection(KProxy);
    ini.WriteBool(KProxy, "Active", proxy.Active);
    ini.WriteString(KProxy, "Host", proxy.Address);
    ini.WriteInteger(KProxy, "Port", proxy.Port);
    ini.WriteString(KProxy, "Username", proxy.Username);
    ini.WriteString(KProxy, "Password", Scramble(proxy.Password));

    ini.EraseSection(KTimers);
    for (const TTimerSetting& setting : KTimerSettings)
        ini.WriteString(KTimers, setting.Key, std::to_string(AConfig.Timers().*setting.Field));

    const TLogConfigEntity& log = AConfig.Log();
    ini.EraseSection(KLog);
    ini.WriteInteger(KLog, "Levelling", static_cast<std::int32_t>(log.Levelling));
    ini.WriteInteger(KLog, "CustomLevels", log.CustomLevels.Bits());
    ini.WriteBool(KLog, "UseUTC", log.UseUTC);
    ini.WriteInteger(KLog, "KeepDays", log.KeepDays);

    SaveCredentials(ini, AConfig.Credentials());
    // Only a test or development installation turns the signature check off.
    if (AConfig.AllowUnsignedUpdates)
        ini.WriteBool(KUpdate, "AllowUnsigned", true);
    else
        ini.DeleteKey(KUpdate, "AllowUnsigned");

    ini.UpdateFile();
}

THostDistance TConfigController::GetHostDistance(const TDatabaseConfigEntity& ADatabase) {
    const std::string& host = ADatabase.Hostname;
    auto local = [&]() {
        if (platform::SameText(host, "LOCALHOST") || platform::SameText(host, "127.0.0.1") ||
            platform::SameText(host, "[::1]"))
            return true;
        std::string computer = ComputerName();
        return platform::SameText(host, computer) || platform::SameText(host, ResolveHostIPv4(computer)) ||
               platform::SameText(host, ResolveHostIPv6(computer)) || IsLocalAddress(host);
    };
    if (local())
        return THostDistance::Local;
    return Trim(host).empty() ? THostDistance::Unknown : THostDistance::Remote;
}

void TConfigController::LoadCredentials(TCredentialsConfigEntity& ACredentials) {
    // An unreadable file gives the built-in accounts (and the load's Warning), as a load does:
    // the connections are still tried rather than all failing on the file.
    ReadCredentials(ReadIni(SuiteIniPath(), TUnreadableFile::UseDefaults), ACredentials);
}

namespace {

const char* LevellingName(Logger::TLevelling ALevelling) {
    switch (ALevelling) {
    case Logger::TLevelling::Default:
        return "Default";
    case Logger::TLevelling::Switch:
        return "Switch";
    case Logger::TLevelling::Custom:
        return "Custom";
    case Logger::TLevelling::None:
        return "None";
    }
    return "?";
}

std::string LevelNames(Logger::TLevels ALevels) {
    static constexpr const char* KNames[8] = {"Verbose", "Critical", "Error",   "Warning",
                                              "Hint",    "Success",  "Failure", "Debug"};
    std::string names;
    for (int i = 0; i < 8; ++i)
        if (ALevels.Contains(static_cast<Logger::TLevel>(i)))
            names += (names.empty() ? "" : ", ") + std::string(KNames[i]);
    return names.empty() ? "none" : names;
}

// Shows only whether a secret is set: not even its length.
const char* Masked(const std::string& ASecret) {
    return ASecret.empty() ? "(empty)" : "********";
}

// What is wrong with an ini file, for /SHOWCONFIG: missing, or present but holding none of
// the sections read from it (damaged, cut short, another program's file), so that it gives
// nothing but defaults.
std::string FileState(const std::string& APath, std::initializer_list<const char*> ASections) {
    if (!platform::FileExists(APath))
        return "  (not found)";
    std::string names;
    try {
        platform::TIniFile ini(APath);
        for (const char* section : ASections) {
            if (ini.SectionExists(section))
                return {};
            names += std::string(names.empty() ? "" : ", ") + "[" + section + "]";
        }
    } catch (const platform::Exception& E) {
        return std::string("  (") + E.ClassName() + ": " + E.what() + ")";
    }
    return "  (holds none of " + names + ": nothing is read from it)";
}

} // namespace

int ShowConfiguration(std::ostream& AOutput) {
    std::unique_ptr<TConfigEntity> config;
    try {
        config = ConfigController().Get();
    } catch (const platform::Exception& E) {
        AOutput << "Configuration could not be loaded: " << E.ClassName() << ": " << E.what() << "\n";
        return 1;
    } catch (const std::exception& E) {
        AOutput << "Configuration could not be loaded: " << E.what() << "\n";
        return 1;
    }

    AOutput << "Environment: " << (config->Environment == TEnvironment::Debug ? "Debug" : "Release") << " ("
            << EnvironmentToInteger(config->Environment) << ")\n";
    AOutput << "Suite ini file: " << SuiteIniPath()
            << FileState(SuiteIniPath(), {"GENERAL", "PROXY", "TIMERS", "LOG", "DATABASE", "UPDATE"}) << "\n";
    AOutput << "Point-of-sale ini file: "
            << (config->TKWinIni.empty()
                    ? std::string("(installation unknown)")
                    : config->TKWinIni + FileState(config->TKWinIni, {"BDados", "BDadosConfig"}))
            << "\n";

    AOutput << "\nDatabases (" << config->Databases().size() << "):\n";
    int index = 0;
    for (const auto& database : config->Databases()) {
        bool isDefault = !config->DefaultDatabase.empty() && database->Database() == config->DefaultDatabase;
        AOutput << "  " << ++index << ". " << database->Database() << (isDefault ? "  (default)" : "")
                << "\n";
    }
    if (config->DefaultDatabase.empty())
        AOutput << "  No default database.\n";

    const TProxyConfigEntity& proxy = config->Proxy();
    AOutput << "\nProxy: " << (proxy.Active ? "active" : "inactive") << "\n";
    AOutput << "  Host: " << proxy.Address << "\n";
    AOutput << "  Port: " << proxy.Port << "\n";
    AOutput << "  Username: " << proxy.Username << "\n";
    AOutput << "  Password: " << Masked(proxy.Password) << "\n";

    const TCredentialsConfigEntity& credentials = config->Credentials();
    AOutput << "\nDatabase accounts:\n";
    AOutput << "  Username: " << credentials.Username << "\n";
    AOutput << "  Password: " << Masked(credentials.Password) << "\n";
    AOutput << "  Administration username: " << credentials.AdminUsername << "\n";
    AOutput << "  Administration password: " << Masked(credentials.AdminPassword) << "\n";

    AOutput << "\nUpdates: "
            << (!config->AllowUnsignedUpdates ? "signature of Renewguard's publisher required"
                : platform::KTestBuild        ? "unsigned executables allowed (check off)"
                                       : "AllowUnsigned ignored by this build: signature of Renewguard's "
                                         "publisher required")
            << "\n";

    AOutput << "\nIntervals (milliseconds, limited for this environment):\n";
    for (const TTimerSetting& setting : KTimerSettings)
        AOutput << "  " << setting.Key << " = " << config->Timers().*setting.Field << "\n";

    const TLogConfigEntity& log = config->Log();
    AOutput << "\nLog:\n";
    AOutput << "  Levelling: " << LevellingName(log.Levelling) << " (" << static_cast<int>(log.Levelling)
            << ")\n";
    AOutput << "  CustomLevels: " << static_cast<int>(log.CustomLevels.Bits()) << " ("
            << LevelNames(log.CustomLevels) << ")\n";
    AOutput << "  UseUTC: " << (log.UseUTC ? "yes" : "no") << "\n";
    AOutput << "  KeepDays: " << log.KeepDays
            << (log.KeepDays == 0
                    ? " (every daily file is kept)"
                    : " (daily files older than " + std::to_string(log.KeepDays) +
                          " days are removed, never the newest " + std::to_string(log.KeepDays) + ")")
            << "\n";
    return 0;
}

// ---------------------------------------------------------------------------------------
// Company look-ups.

void TConfigController::GetEmpresas(const std::string& ADatabase, TEmpresaList* AMatrizes,
                                    TEmpresaList* AFiliais) {
    TEmpresaDataAccess access(nullptr, ADatabase);
    access.GetEmpresas(AMatrizes, AFiliais);
}

void TConfigController::GetEmpresas(const TDatabaseConfigList& ADatabases, TEmpresaList* AMatrizes,
                                    TEmpresaList* AFiliais) {
    for (const auto& database : ADatabases)
        GetEmpresas(database->Database(), AMatrizes, AFiliais);
}

void TConfigController::GetEmpresas(const std::string& ADatabase, TEmpresaRegistroList& AEmpresas) {
    TEmpresaDataAccess access(nullptr, ADatabase);
    access.GetEmpresas(ADatabase, AEmpresas);
}

void TConfigController::TryGetEmpresas(const std::string& ADatabase, TEmpresaRegistroList& AEmpresas,
                                       std::int32_t ATries, std::uint32_t ADelay) {
    std::exception_ptr last;
    for (std::int32_t attempt = 1;; ++attempt) {
        if (attempt > 1) {
            Logger::LogHint(this, "TryGetEmpresas", "Executando novamente (%d/%d) em %d milisegundos",
                            {attempt, ATries, ADelay});
            platform::Sleep(ADelay);
        }
        try {
            GetEmpresas(ADatabase, AEmpresas);
            return;
        } catch (const platform::Exception& E) {
            Logger::LogError(this, "TryGetEmpresas", E);
            last = std::current_exception();
        }
        if (attempt >= ATries)
            std::rethrow_exception(last);
    }
}

std::unique_ptr<TEmpresaEntity> TConfigController::GetMatriz(const std::string& ADatabase) {
    TEmpresaList matrizes;
    GetEmpresas(ADatabase, &matrizes, nullptr);
    if (matrizes.empty())
        throw platform::Exception(platform::Format("Matriz não encontrada na base de dados %s", {ADatabase}));
    if (matrizes.size() > 1)
        throw platform::Exception(
            platform::Format("Mais de uma matriz ativa encontrada na base de dados %s", {ADatabase}));
    auto matriz = std::make_unique<TEmpresaEntity>(nullptr);
    matriz->Assign(*matrizes.front());
    return matriz;
}

std::string TConfigController::GetCnpjMatriz(const std::string& ADatabase) {
    TEmpresaList matrizes;
    GetEmpresas(ADatabase, &matrizes, nullptr);
    return matrizes.empty() ? std::string() : matrizes.front()->CNPJ;
}

std::string TConfigController::GetCnpjMatrizDefault() {
    // Never raises: an unreadable Vanteo.ini still leaves TKWin.ini's default database.
    std::unique_ptr<TConfigEntity> config = Get(TUnreadableFile::UseDefaults);
    return GetCnpjMatriz(config->DefaultDatabase);
}

std::uint64_t TConfigController::GetVersion(const TDatabaseConfigEntity& ADatabase) {
    TEmpresaDataAccess access(nullptr, ADatabase.Database());
    return access.GetVersion(ADatabase.Database());
}

std::string TConfigController::GetFileName(const TDatabaseConfigEntity& ADatabase) {
    std::unique_ptr<TConnection> connection = TConnectionHelper::Create(nullptr, ADatabase);
    return TConnectionHelper::GetDatabaseFileName(*connection);
}

void TConfigController::UpdatePerfilEstacaoID(const std::string& ADataBase,
                                              const TEmpresaRegistroEntity& AEntity) {
    TEmpresaDataAccess access(nullptr, ADataBase);
    access.UpdatePerfilEstacaoID(ADataBase, AEntity);
}

void TConfigController::UpdatePerfilIBM(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity) {
    TEmpresaDataAccess access(nullptr, ADataBase);
    access.UpdatePerfilIBM(ADataBase, AEntity);
}

} // namespace Vanteo
