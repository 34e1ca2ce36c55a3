#include "Logger.Utils.UniversalTimeCoordinated.h"

namespace Logger {

platform::TDateTime LocalToUTC(const platform::TDateTime& ADateTime) {
    return platform::LocalToUniversal(ADateTime);
}

platform::TDateTime NowUTC() {
    // From the universal clock itself: a local time in the hour repeated at the end of
    // daylight saving cannot tell which of its two instants it was.
    return platform::UtcNow();
}

} // namespace Logger
