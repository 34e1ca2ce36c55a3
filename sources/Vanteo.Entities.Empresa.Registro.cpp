#include "Vanteo.Entities.Empresa.Registro.h"

namespace Vanteo {

void TEmpresaRegistroEntity::Assign(const TEmpresaEntity& ASource) {
    TEmpresaEntity::Assign(ASource);
    const auto* source = dynamic_cast<const TEmpresaRegistroEntity*>(&ASource);
    if (!source || source == this)
        return;
    Sigla = source->Sigla;
    Rua = source->Rua;
    Numero = source->Numero;
    Complemento = source->Complemento;
    UF = source->UF;
    Cidade = source->Cidade;
    CidadeID = source->CidadeID;
    Bairro = source->Bairro;
    CEP = source->CEP;
    Ativo = source->Ativo;
    LancamentoBancarioMatriz = source->LancamentoBancarioMatriz;
    PrecoEspecialCentralizado = source->PrecoEspecialCentralizado;
    NomeFantasia = source->NomeFantasia;
    InscricaoEstadual = source->InscricaoEstadual;
    EmpresaIDCadastroPessoa = source->EmpresaIDCadastroPessoa;
    NFe = source->NFe;
    ModoOperacaoBancoDados = source->ModoOperacaoBancoDados;
    TipoBalcora = source->TipoBalcora;
    EstacaoID = source->EstacaoID;
    IBM = source->IBM;
}

bool TEmpresaRegistroEntity::Compare(const TEmpresaEntity& AAnother) const {
    const auto* other = dynamic_cast<const TEmpresaRegistroEntity*>(&AAnother);
    if (!other || !TEmpresaEntity::Compare(AAnother))
        return false;
    return Rua == other->Rua && Complemento == other->Complemento && Numero == other->Numero &&
           Bairro == other->Bairro && Cidade == other->Cidade && CidadeID == other->CidadeID &&
           UF == other->UF && CEP == other->CEP &&
           LancamentoBancarioMatriz == other->LancamentoBancarioMatriz && Ativo == other->Ativo &&
           NFe == other->NFe && NomeFantasia == other->NomeFantasia &&
           InscricaoEstadual == other->InscricaoEstadual &&
           EmpresaIDCadastroPessoa == other->EmpresaIDCadastroPessoa &&
           PrecoEspecialCentralizado == other->PrecoEspecialCentralizado &&
           ModoOperacaoBancoDados == other->ModoOperacaoBancoDados && TipoBalcora == other->TipoBalcora;
}

} // namespace Vanteo
