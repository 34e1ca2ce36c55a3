#include "Logger.Utils.UniversalTimeCoordinated.h"

namespace Logger {

platform::TDateTime LocalToUTC(const platform::TDateTime& ADateTime) {
    return platform::LocalToUniversal(ADateTime);
}

platform::TDateTime NowUTC() {
    return LocalToUTC(platform::Now());
}

} // namespace Logger
