// A company with all its registration details, and the two per-company settings the suite
// keeps in PERFIL_EMPRESA_EMPRESA (station identifier, IBM code).
#pragma once

#include "Vanteo.Entities.Empresa.h"
#include "Vanteo.Enumerators.ModoOperacaoBancoDados.h"
#include "Vanteo.Enumerators.TipoBalcora.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vanteo {

class TEmpresaRegistroEntity : public TEmpresaEntity {
public:
    explicit TEmpresaRegistroEntity(TPersistent* AOwner) : TEmpresaEntity(AOwner) {}
    const char* ClassName() const override { return "TEmpresaRegistroEntity"; }

    std::string Sigla;
    std::string Rua;
    std::string Numero;
    std::string Complemento;
    std::string UF;
    std::string Cidade;
    std::int32_t CidadeID = 0;
    std::string Bairro;
    std::string CEP;
    bool Ativo = false;
    bool LancamentoBancarioMatriz = false;
    bool PrecoEspecialCentralizado = false;
    std::string NomeFantasia;
    std::string InscricaoEstadual;
    std::int32_t EmpresaIDCadastroPessoa = 0;
    bool NFe = false;
    TModoOperacaoBancoDados ModoOperacaoBancoDados = TModoOperacaoBancoDados::Online;
    TTipoBalcora TipoBalcora = TTipoBalcora::DOS;
    // Company setting 269 (station identifier) and 266 (IBM code).
    std::int32_t EstacaoID = 0;
    std::string IBM;

    // Every field when ASource is a TEmpresaRegistroEntity, the four common ones otherwise.
    void Assign(const TEmpresaEntity& ASource) override;
    // The common fields, then the registration details (not Sigla, EstacaoID and IBM);
    // false for a record that is not a TEmpresaRegistroEntity.
    bool Compare(const TEmpresaEntity& AAnother) const override;
};

using TEmpresaRegistroList = std::vector<std::unique_ptr<TEmpresaRegistroEntity>>;

} // namespace Vanteo
