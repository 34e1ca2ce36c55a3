// The version record of a point-of-sale database (PERFIL_REGISTRO), read with the columns
// the database has, and the test of whether a column of that table exists.
#pragma once

#include "Vanteo.DataAccess.h"
#include "Vanteo.Entities.PerfilRegistro.h"

#include <memory>
#include <string>

namespace Vanteo {

class TPerfilRegistroDataAccess : public TCustomDataAccess {
public:
    TPerfilRegistroDataAccess() = default;
    explicit TPerfilRegistroDataAccess(TPersistent* AOwner) : TCustomDataAccess(AOwner) {}
    TPerfilRegistroDataAccess(TPersistent* AOwner, TTransaction* ATransaction)
        : TCustomDataAccess(AOwner, ATransaction, "TPerfilRegistroDataAccess") {}
    TPerfilRegistroDataAccess(TPersistent* AOwner, const std::string& ADatabase)
        : TCustomDataAccess(AOwner, ADatabase) {}
    const char* ClassName() const override { return "TPerfilRegistroDataAccess"; }

    // Whether PERFIL_REGISTRO of the database at ADatabase has a column named AField (given
    // in upper case, as the database stores column names). Errors reach the caller.
    static bool ExistsPerfilField(const std::string& ADatabase, const std::string& AField);
    // The record, or null when the table is empty or its statement fails (logged). Errors of
    // the column tests, made first, reach the caller.
    std::unique_ptr<TPerfilRegistroEntity> GetPerfilRegistro(const std::string& ADataBase);

private:
    std::unique_ptr<TPerfilRegistroEntity> ReadPerfilRegistro(TQuery& AQuery);
};

} // namespace Vanteo
