// The state of a service of the registry, as shown to people.
#pragma once

#include <cstdint>
#include <string>

namespace Vanteo {

enum class TServiceState : std::uint8_t {
    Unknown,
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused,
    NotInstalled,
    NotFound,
    // Shown by other members of the suite while they replace a program; never produced here.
    Updating
};

// The display text of a state; a value outside the enumeration leaves AResult unchanged.
void ServiceStateText(TServiceState AState, std::string& AResult);
// The display text of a state; empty for a value outside the enumeration.
std::string ServiceStateText(TServiceState AState);

} // namespace Vanteo
