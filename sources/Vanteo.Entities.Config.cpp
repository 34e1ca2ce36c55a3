#include "Vanteo.Entities.Config.h"

namespace Vanteo {

TConfigEntity::TConfigEntity(TPersistent* AOwner)
    : TCustomEntity(AOwner), FProxy(std::make_unique<TProxyConfigEntity>(this)),
      FTimers(std::make_unique<TTimersConfigEntity>(this)), FLog(std::make_unique<TLogConfigEntity>(this)),
      FCredentials(std::make_unique<TCredentialsConfigEntity>(this)) {}

TConfigEntity::~TConfigEntity() {
    // The order the configuration's parts go in: databases, proxy, timers, log.
    FDatabases.clear();
    FProxy.reset();
    FTimers.reset();
    FLog.reset();
    FCredentials.reset();
}

} // namespace Vanteo
