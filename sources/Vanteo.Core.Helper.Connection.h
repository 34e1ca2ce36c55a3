// What the system adds to a connection: building one from a configured database, and asking
// the server for the database's file name.
#pragma once

#include "Vanteo.Core.Connection.h"
#include "Vanteo.Entities.Config.Database.h"

#include <memory>
#include <string>

namespace Vanteo {

class TConnectionHelper {
public:
    // A connection to the configured database's location, as TConnection builds one from a
    // location text.
    static std::unique_ptr<TConnection> Create(TPersistent* AOwner, const TDatabaseConfigEntity& ADatabase);
    // The database's file as its server reports it; empty when the server reports none.
    // Errors reach the caller.
    static std::string GetDatabaseFileName(TConnection& AConnection);
};

} // namespace Vanteo
