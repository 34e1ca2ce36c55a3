// The run environment: selects the interval limits and the web-service addresses.
#pragma once

#include <cstdint>

namespace Vanteo {

enum class TEnvironment : std::uint8_t { Debug = 0, Release = 1 };

// Debug gives 0, Release 1; any other value raises ERangeError "Range check error".
int EnvironmentToInteger(TEnvironment AEnvironment);
// 0 gives Debug, every other value Release.
TEnvironment IntegerToEnvironment(int AValue);

} // namespace Vanteo
