// How a company's database is operated, as EMPRESA.MODO_OPERACAO_BANCO_DADOS stores it
// ("O", "R").
#pragma once

#include <cstdint>
#include <string>

namespace Vanteo {

enum class TModoOperacaoBancoDados : std::uint8_t { Online = 0, Replicado = 1 };

std::string ModoOperacaoToCode(TModoOperacaoBancoDados AValue);
// "O" or "R", letter case counting; any other code leaves ATarget as it was.
void ModoOperacaoFromCode(const std::string& ACode, TModoOperacaoBancoDados& ATarget);

} // namespace Vanteo
