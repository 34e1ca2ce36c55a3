// The configuration root: one object per load, owned by whoever loaded it.
#pragma once

#include "Vanteo.Entities.Config.Credentials.h"
#include "Vanteo.Entities.Config.Database.h"
#include "Vanteo.Entities.Config.Log.h"
#include "Vanteo.Entities.Config.Proxy.h"
#include "Vanteo.Entities.Config.Timers.h"
#include "Vanteo.Entities.h"
#include "Vanteo.Enumerators.Environment.h"

#include <memory>
#include <string>

namespace Vanteo {

class TConfigEntity : public TCustomEntity {
public:
    explicit TConfigEntity(TPersistent* AOwner);
    ~TConfigEntity() override;
    TConfigEntity(const TConfigEntity&) = delete;
    TConfigEntity& operator=(const TConfigEntity&) = delete;
    const char* ClassName() const override { return "TConfigEntity"; }

    TEnvironment Environment = TEnvironment::Debug;
    // The configured databases, default first; the list owns them.
    TDatabaseConfigList& Databases() { return FDatabases; }
    const TDatabaseConfigList& Databases() const { return FDatabases; }
    TProxyConfigEntity& Proxy() { return *FProxy; }
    const TProxyConfigEntity& Proxy() const { return *FProxy; }
    TTimersConfigEntity& Timers() { return *FTimers; }
    const TTimersConfigEntity& Timers() const { return *FTimers; }
    TLogConfigEntity& Log() { return *FLog; }
    const TLogConfigEntity& Log() const { return *FLog; }
    TCredentialsConfigEntity& Credentials() { return *FCredentials; }
    const TCredentialsConfigEntity& Credentials() const { return *FCredentials; }
    // Full path of the point-of-sale ini file the databases were read from.
    std::string TKWinIni;
    // Why the databases could not be read (the installation is unknown, or its TKWin.ini is
    // missing or unreadable: the file or key, for the log); empty when TKWin.ini was read,
    // also when it lists no database.
    std::string TKWinIniProblem;
    // Location of the default database.
    std::string DefaultDatabase;
    // Whether Renewguard installs a staged updater that is not signed by its own publisher
    // (test and development installations only).
    bool AllowUnsignedUpdates = false;

private:
    TDatabaseConfigList FDatabases;
    std::unique_ptr<TProxyConfigEntity> FProxy;
    std::unique_ptr<TTimersConfigEntity> FTimers;
    std::unique_ptr<TLogConfigEntity> FLog;
    std::unique_ptr<TCredentialsConfigEntity> FCredentials;
};

} // namespace Vanteo
