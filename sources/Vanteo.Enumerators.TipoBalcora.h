// Which edition of the cashier program a company uses, as EMPRESA.BC_WINDOWS stores it (0, 1).
#pragma once

#include <cstdint>

namespace Vanteo {

enum class TTipoBalcora : std::uint8_t { DOS = 0, Windows = 1 };

std::int32_t TipoBalcoraToValue(TTipoBalcora AValue);
// 0 or 1; any other value leaves ATarget as it was.
void TipoBalcoraFromValue(std::int32_t AValue, TTipoBalcora& ATarget);

} // namespace Vanteo
