/*
 * Converts the company kind to its one-letter code and back, strict on reading.
 */
#include "Vanteo.Enumerators.TipoEmpresa.h"

#include "platform/Exception.h"
#include "platform/Format.h"

namespace Vanteo {

std::string TipoEmpresaToCode(TTipoEmpresa AValue) {
    return AValue == TTipoEmpresa::Filial ? "F" : "M";
}

TTipoEmpresa TipoEmpresaFromCode(const std::string& ACode) {
    if (ACode == "M")
        return TTipoEmpresa::Matriz;
    if (ACode == "F")
        return TTipoEmpresa::Filial;
    // An empty text or a lower-case "f" ends here too, with the refused text in the message.
    throw platform::EArgumentOutOfRangeException(
        platform::Format("Value (%s) assigned to AsString is out of range", {ACode}));
}

} // namespace Vanteo
