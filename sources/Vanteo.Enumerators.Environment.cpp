/*
 * Converts the run environment to an integer and back, strict in one direction and lenient in the
 * other.
 */
#include "Vanteo.Enumerators.Environment.h"

#include "platform/Exception.h"

namespace Vanteo {

int EnvironmentToInteger(TEnvironment AEnvironment) {
    switch (AEnvironment) {
    case TEnvironment::Debug:
        return 0;
    case TEnvironment::Release:
        return 1;
    }
    // Reached by a value cast from outside the enumeration, such as 2.
    throw platform::ERangeError("Range check error");
}

TEnvironment IntegerToEnvironment(int AValue) {
    return AValue == 0 ? TEnvironment::Debug : TEnvironment::Release;
}

} // namespace Vanteo
