// The accounts with which the system signs in to the point-of-sale Firebird server: one
// for ordinary connections, one for the server's administrative tools (taking a database
// offline and bringing it back online). Never logged or shown.
#pragma once

#include "Vanteo.Entities.h"

#include <string>

namespace Vanteo {

// The accounts every installation of the product has, used when the ini file names none.
inline constexpr const char* KDefaultDatabaseUsername = "SYSDBA";
inline constexpr const char* KDefaultDatabasePassword = "quietfer";
inline constexpr const char* KDefaultAdminUsername = "SYSDBA";
inline constexpr const char* KDefaultAdminPassword = "quietfern";

class TCredentialsConfigEntity : public TCustomEntity {
public:
    explicit TCredentialsConfigEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TCredentialsConfigEntity"; }

    std::string Username = KDefaultDatabaseUsername;
    std::string Password = KDefaultDatabasePassword;
    std::string AdminUsername = KDefaultAdminUsername;
    std::string AdminPassword = KDefaultAdminPassword;
};

} // namespace Vanteo
