#include "Vanteo.Core.Helper.Connection.h"

namespace Vanteo {

std::unique_ptr<TConnection> TConnectionHelper::Create(TPersistent* AOwner,
                                                       const TDatabaseConfigEntity& ADatabase) {
    return std::make_unique<TConnection>(AOwner, ADatabase.Database());
}

std::string TConnectionHelper::GetDatabaseFileName(TConnection& AConnection) {
    TQuery query(nullptr, &AConnection, "");
    for (const char* line : {"SELECT", "  MON$DATABASE_NAME", "FROM", "  MON$DATABASE"})
        query.SQL().Add(line);
    query.Open();
    return query.IsEmpty() ? std::string() : query.Fields(0).AsString();
}

} // namespace Vanteo
