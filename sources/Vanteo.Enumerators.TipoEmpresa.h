// Head office or branch, as EMPRESA.TIPO_EMPRESA stores it ("M", "F").
#pragma once

#include <cstdint>
#include <string>

namespace Vanteo {

enum class TTipoEmpresa : std::uint8_t { Matriz = 0, Filial = 1 };

std::string TipoEmpresaToCode(TTipoEmpresa AValue);
// "M" or "F", letter case counting; any other text raises EArgumentOutOfRangeException
// "Value (%s) assigned to AsString is out of range".
TTipoEmpresa TipoEmpresaFromCode(const std::string& ACode);

} // namespace Vanteo
