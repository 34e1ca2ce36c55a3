#include "Vanteo.Entities.Empresa.h"

namespace Vanteo {

void TEmpresaEntity::Assign(const TEmpresaEntity& ASource) {
    EmpresaID = ASource.EmpresaID;
    CNPJ = ASource.CNPJ;
    Razao = ASource.Razao;
    TipoEmpresa = ASource.TipoEmpresa;
}

bool TEmpresaEntity::Compare(const TEmpresaEntity& AAnother) const {
    return EmpresaID == AAnother.EmpresaID && CNPJ == AAnother.CNPJ && TipoEmpresa == AAnother.TipoEmpresa;
}

void TEmpresaEntity::AssignTo(TEmpresaEntity* ADest) const {
    if (ADest)
        ADest->Assign(*this);
}

} // namespace Vanteo
