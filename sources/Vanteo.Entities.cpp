/*
 * Refuses JSON in both directions for a class that does not override these methods; the message
 * takes the concrete class's name from the virtual ClassName.
 */
#include "Vanteo.Entities.h"

#include "platform/Exception.h"
#include "platform/Format.h"

namespace Vanteo {

std::string TCustomEntity::GetJson() const {
    throw platform::ENotImplemented(platform::Format("%s not implemented in %s", {"GetJson", ClassName()}));
}

void TCustomEntity::SetJson(const std::string&) {
    throw platform::ENotImplemented(platform::Format("%s not implemented in %s", {"SetJson", ClassName()}));
}

} // namespace Vanteo
