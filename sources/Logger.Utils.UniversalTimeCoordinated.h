// Universal time for the log writer.
#pragma once

#include "platform/System.h"

namespace Logger {

// A local date-time in universal time, with the time-zone rules of that date.
platform::TDateTime LocalToUTC(const platform::TDateTime& ADateTime);
// The current time in universal time, read from the system's universal clock.
platform::TDateTime NowUTC();

} // namespace Logger
