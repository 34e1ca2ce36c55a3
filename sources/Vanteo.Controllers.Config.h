// The single access point to the configuration files: the point-of-sale product's
// TKWin.ini (the databases) and the suite's Vanteo.ini beside the executable
// (environment, proxy, task intervals, log settings, database accounts).
#pragma once

#include "Vanteo.Controllers.h"
#include "Vanteo.Entities.Config.h"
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
// program rewrites the file at boot; the next Load reads it again).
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
    // from the built-in ones) to Vanteo.ini, replacing the file in one step. Raises
    // EInOutError "Unable to write to %s" when the file cannot be written.
    void Save(const TConfigEntity& AConfig);
    // How far the server of ADatabase is from this computer; name resolution runs only
    // when the cheaper tests fail, and its errors pass on.
    THostDistance GetHostDistance(const TDatabaseConfigEntity& ADatabase);

    ~TConfigController() override = default;
    TConfigController(const TConfigController&) = delete;
    TConfigController& operator=(const TConfigController&) = delete;

private:
    friend TConfigController& ConfigController();
    platform::TIniFile ReadIni(const std::string& APath, TUnreadableFile AUnreadable);
    TConfigController() : TCustomController(nullptr) {}
};

// The one TConfigController of the process, created on first use.
TConfigController& ConfigController();

// The support switch /SHOWCONFIG: loads the configuration as the service does and
// writes it as readable text (passwords masked). Answers the program's exit code: 0, or
// 1 with an error text when the configuration cannot be loaded.
int ShowConfiguration(std::ostream& AOutput);

} // namespace Vanteo
