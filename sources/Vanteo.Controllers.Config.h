// The single access point to the configuration files: the point-of-sale product's
// TKWin.ini (the databases) and the suite's Vanteo.ini beside the executable
// (environment, proxy, task intervals, log settings, database accounts).
#pragma once

#include "Vanteo.Controllers.h"
#include "Vanteo.Entities.Config.h"
#include "Vanteo.Entities.Empresa.Registro.h"
#include "Vanteo.Entities.Empresa.h"
#include "Vanteo.Enumerators.HostDistance.h"
#include "platform/Profile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>

namespace Vanteo {

// How one task interval is read from section TIMERS, in milliseconds; the limits are
// indexed by TEnvironment.
struct TTimerSetting {
    const char* Key;
    std::uint32_t TTimersConfigEntity::*Field;
    std::uint32_t Default;
    std::array<std::uint32_t, 2> Minimum;
    std::array<std::uint32_t, 2> Maximum;
};

// In the order Load and Save process them.
extern const std::array<TTimerSetting, 18> KTimerSettings;

// A value read from the file brought into the limits of the environment.
std::uint32_t LimitTimerValue(const TTimerSetting& ASetting, TEnvironment AEnvironment, std::int64_t AValue);

// What Load does with an ini file that exists but still cannot be read after the reader's
// brief retries: raise its EInOutError, or take the defaults for what the file holds and
// log a Warning naming the file and the error (a service must start even while another
// program rewrites the file at boot; the next Load reads it again). An unreadable Vanteo.ini
// gives KeepDays 0: logs are kept rather than removed on the word of a default.
enum class TUnreadableFile : std::uint8_t { Raise, UseDefaults };

class TConfigController;
TConfigController& ConfigController();

class TConfigController : public TCustomController {
public:
    // The one instance of the process: created on the first request; a later request
    // answers it after re-running the base initialisation (owner, Interval, LastExecution).
    static TConfigController& Create(TPersistent* AOwner = nullptr);
    // Destroys the instance (program end; tests); the next request creates a new one.
    static void ReleaseInstance();

    const char* ClassName() const override { return "TConfigController"; }

    // A new configuration filled by Load; the caller owns it. Errors of Load pass on.
    std::unique_ptr<TConfigEntity> Get(TUnreadableFile AUnreadable = TUnreadableFile::Raise);
    // Fills AConfig from both files, read afresh. Missing files, sections and keys give the
    // defaults; a file that exists but cannot be read is handled as AUnreadable says.
    void Load(TConfigEntity& AConfig, TUnreadableFile AUnreadable = TUnreadableFile::Raise);
    // Writes environment, proxy, timers, log settings (and database accounts that differ
    // from the built-in ones, and the signature switch) to Vanteo.ini, replacing the file in
    // one step that keeps its access rights. The four sections of its own are written anew;
    // in DATABASE and UPDATE only its own keys change, and every other line of the file stays
    // as it was. Raises EInOutError "Unable to write to %s" when the file cannot be written.
    void Save(const TConfigEntity& AConfig);
    // How far the server of ADatabase is from this computer; name resolution runs only
    // when the cheaper tests fail, and its errors pass on.
    THostDistance GetHostDistance(const TDatabaseConfigEntity& ADatabase);
    // The database accounts of section DATABASE of Vanteo.ini, read afresh; the built-in
    // ones where the file names none.
    void LoadCredentials(TCredentialsConfigEntity& ACredentials);

    // The companies of the installation. Each operation works on data-access objects of its
    // own for the database in question and keeps nothing; lists are only appended to.
    //
    // The active head offices and branches of one database (either list may be null); a CNPJ
    // already in a list is skipped. Errors are logged, not raised.
    void GetEmpresas(const std::string& ADatabase, TEmpresaList* AMatrizes, TEmpresaList* AFiliais);
    // The same over several databases in order: the first database that lists a CNPJ wins,
    // and one that cannot be read contributes nothing.
    void GetEmpresas(const TDatabaseConfigList& ADatabases, TEmpresaList* AMatrizes, TEmpresaList* AFiliais);
    // Every company of one database with its details.
    void GetEmpresas(const std::string& ADatabase, TEmpresaRegistroList& AEmpresas);
    // The detailed GetEmpresas, tried ATries times (at least once) ADelay milliseconds apart;
    // raises the last attempt's error when every attempt fails.
    void TryGetEmpresas(const std::string& ADatabase, TEmpresaRegistroList& AEmpresas, std::int32_t ATries,
                        std::uint32_t ADelay);
    // The one active head office; raises "Matriz não encontrada na base de dados %s" or
    // "Mais de uma matriz ativa encontrada na base de dados %s".
    std::unique_ptr<TEmpresaEntity> GetMatriz(const std::string& ADatabase);
    // The CNPJ of the active head office (the first by CNPJ when several); empty when none.
    std::string GetCnpjMatriz(const std::string& ADatabase);
    // GetCnpjMatriz of the configured default database.
    std::string GetCnpjMatrizDefault();
    // The packed schema version of the database; errors of its version record pass on.
    std::uint64_t GetVersion(const TDatabaseConfigEntity& ADatabase);
    // The database's file as its server reports it; errors pass on.
    std::string GetFileName(const TDatabaseConfigEntity& ADatabase);
    // Stores the company's station identifier (setting 269) or IBM code (setting 266).
    void UpdatePerfilEstacaoID(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);
    void UpdatePerfilIBM(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);

    ~TConfigController() override = default;
    TConfigController(const TConfigController&) = delete;
    TConfigController& operator=(const TConfigController&) = delete;

private:
    friend TConfigController& ConfigController();
    // With UseDefaults, a file that cannot be read is taken as empty and AUnread (when given)
    // is set.
    platform::TIniFile ReadIni(const std::string& APath, TUnreadableFile AUnreadable,
                               bool* AUnread = nullptr);
    void LoadDatabases(TConfigEntity& AConfig, TUnreadableFile AUnreadable);
    TConfigController() : TCustomController(nullptr) {}
};

// The one TConfigController of the process, created on first use.
TConfigController& ConfigController();

// The support switch /SHOWCONFIG: loads the configuration as the service does and
// writes it as readable text (passwords masked). Answers the program's exit code: 0, or
// 1 with an error text when the configuration cannot be loaded.
int ShowConfiguration(std::ostream& AOutput);

} // namespace Vanteo
