/*
 * Converts the edition to its stored number and back; 2, for example, is ignored on reading and
 * keeps the caller's value.
 */
#include "Vanteo.Enumerators.TipoBalcora.h"

namespace Vanteo {

std::int32_t TipoBalcoraToValue(TTipoBalcora AValue) {
    return AValue == TTipoBalcora::Windows ? 1 : 0;
}

void TipoBalcoraFromValue(std::int32_t AValue, TTipoBalcora& ATarget) {
    if (AValue == 0)
        ATarget = TTipoBalcora::DOS;
    else if (AValue == 1)
        ATarget = TTipoBalcora::Windows;
}

} // namespace Vanteo
