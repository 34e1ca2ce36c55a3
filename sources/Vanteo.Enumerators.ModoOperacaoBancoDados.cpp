/*
 * Maps the operating mode to its one-letter code and back; since an unknown code changes nothing,
 * ATarget must hold a meaningful value before the call.
 */
#include "Vanteo.Enumerators.ModoOperacaoBancoDados.h"

namespace Vanteo {

std::string ModoOperacaoToCode(TModoOperacaoBancoDados AValue) {
    return AValue == TModoOperacaoBancoDados::Replicado ? "R" : "O";
}

void ModoOperacaoFromCode(const std::string& ACode, TModoOperacaoBancoDados& ATarget) {
    if (ACode == "O")
        ATarget = TModoOperacaoBancoDados::Online;
    else if (ACode == "R")
        ATarget = TModoOperacaoBancoDados::Replicado;
}

} // namespace Vanteo
