// A company of a point-of-sale database (a row of EMPRESA): the head office or a branch,
// known by its CNPJ.
#pragma once

#include "Vanteo.Entities.h"
#include "Vanteo.Enumerators.TipoEmpresa.h"
#include "platform/Text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vanteo {

class TEmpresaEntity : public TCustomEntity {
public:
    explicit TEmpresaEntity(TPersistent* AOwner) : TCustomEntity(AOwner) {}
    const char* ClassName() const override { return "TEmpresaEntity"; }

    std::int32_t EmpresaID = 0;
    // As stored: digits only or formatted, whatever the database holds.
    std::string CNPJ;
    std::string Razao;
    TTipoEmpresa TipoEmpresa = TTipoEmpresa::Matriz;

    // Copies the fields ASource has in common with this record.
    virtual void Assign(const TEmpresaEntity& ASource);
    // Whether the compared fields are equal (texts exactly).
    virtual bool Compare(const TEmpresaEntity& AAnother) const;
    // ADest->Assign(*this), so the destination's own Assign runs; nothing for a null ADest.
    void AssignTo(TEmpresaEntity* ADest) const;
};

using TEmpresaList = std::vector<std::unique_ptr<TEmpresaEntity>>;

// The index of the first record whose CNPJ equals ACNPJ (letters A-Z without regard to
// case), -1 when none.
template <typename TEntity>
int IndexOfCNPJ(const std::vector<std::unique_ptr<TEntity>>& AList, const std::string& ACNPJ) {
    for (std::size_t i = 0; i < AList.size(); ++i)
        if (platform::SameText(AList[i]->CNPJ, ACNPJ))
            return static_cast<int>(i);
    return -1;
}

template <typename TEntity>
bool ContainsCNPJ(const std::vector<std::unique_ptr<TEntity>>& AList, const std::string& ACNPJ) {
    return IndexOfCNPJ(AList, ACNPJ) != -1;
}

} // namespace Vanteo
