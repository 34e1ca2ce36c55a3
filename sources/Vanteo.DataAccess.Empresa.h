// The companies of a point-of-sale database: EMPRESA and the per-company settings in
// PERFIL_EMPRESA_EMPRESA, read and written with fixed statements. Every operation logs the
// errors of its statement and returns what it has; none raises them to its caller.
#pragma once

#include "Vanteo.DataAccess.h"
#include "Vanteo.Entities.Empresa.Registro.h"
#include "Vanteo.Entities.Empresa.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vanteo {

class TEmpresaDataAccess : public TCustomDataAccess {
public:
    TEmpresaDataAccess() = default;
    explicit TEmpresaDataAccess(TPersistent* AOwner) : TCustomDataAccess(AOwner) {}
    TEmpresaDataAccess(TPersistent* AOwner, TTransaction* ATransaction)
        : TCustomDataAccess(AOwner, ATransaction, "TEmpresaDataAccess") {}
    TEmpresaDataAccess(TPersistent* AOwner, const std::string& ADatabase)
        : TCustomDataAccess(AOwner, ADatabase) {}
    TEmpresaDataAccess(TPersistent* AOwner, const TCustomDataAccess& ADataAccess)
        : TCustomDataAccess(AOwner, ADataAccess) {}
    const char* ClassName() const override { return "TEmpresaDataAccess"; }

    // EMPRESA_ID of the company with that CNPJ; 0 when none.
    std::int32_t GetEmpresaIDResponsavelPessoa(const std::string& ADataBase, const std::string& ACNPJ);
    // The active head offices and branches, on this object's transaction; either list may be
    // null (its companies are then not asked for). A CNPJ already in a list is skipped.
    void GetEmpresas(TEmpresaList* AMatrizes, TEmpresaList* AFiliais);
    // Every company with its details and settings 266 and 269, in the server's order.
    void GetEmpresas(const std::string& ADataBase, TEmpresaRegistroList& AEmpresas);
    void Insert(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);
    void Update(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);
    // Setting 269 (EstacaoID) and 266 (IBM), updated or inserted.
    void UpdatePerfilEstacaoID(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);
    void UpdatePerfilIBM(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);
    void DesativaEmpresa(const std::string& ADataBase, const TEmpresaRegistroEntity& AEntity);
    // The packed schema version of the database, 0 when it has no version record. Errors of
    // the version record pass on.
    std::uint64_t GetVersion(const std::string& ADatabase);
    // NUM_CNPJ of the first head-office row the server returns; empty when none.
    std::string GetCnpjMatriz(const std::string& ADatabase);

private:
    std::unique_ptr<TEmpresaEntity> ReadEmpresa(TQuery& AQuery);
    std::unique_ptr<TEmpresaRegistroEntity> ReadEmpresaRegistro(TQuery& AQuery);
    // S4 to S7: runs the statement and commits; on an error rolls back and logs under AMethod.
    void ExecuteWrite(TQuery& AQuery, const char* AMethod);
};

} // namespace Vanteo
