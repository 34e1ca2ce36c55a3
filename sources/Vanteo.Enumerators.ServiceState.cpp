/*
 * Looks up the display text of a state in a table indexed by the enumeration's numeric value.
 */
#include "Vanteo.Enumerators.ServiceState.h"
#include "Vanteo.Service.Strings.h"

namespace Vanteo {

void ServiceStateText(TServiceState AState, std::string& AResult) {
    // Must follow the enumeration's order: Stopped has the value 1 and so takes the second text.
    static constexpr const char* KTexts[] = {
        SServiceStateUnknown,      SServiceStateStopped, SServiceStateStartPending,
        SServiceStateStopPending,  SServiceStateRunning, SServiceStateContinuePending,
        SServiceStatePausePending, SServiceStatePaused,  SServiceStateNotInstalled,
        SServiceStateNotFound,     SServiceStateUpdating};
    const auto index = static_cast<std::size_t>(AState);
    if (index < std::size(KTexts))
        AResult = KTexts[index];
}

std::string ServiceStateText(TServiceState AState) {
    std::string result;
    // The string starts empty and stays so for an index of 11 or more.
    ServiceStateText(AState, result);
    return result;
}

} // namespace Vanteo
