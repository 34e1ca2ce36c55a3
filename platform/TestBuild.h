// What only builds configured for testing (the CMake option VANTEO_TEST_BUILD) have: the
// switches meant for test installations, and points in the programs at which the
// end-to-end tests act at an exact moment instead of by timing. A product build has no
// points: TestPoint compiles to nothing there and reads nothing.
//
// A test names one point in the environment of the program it starts:
//   VANTEO_CUT_OFF_AT=<point>   the process ends at once at that point (exit code 3), as a
//                               power loss or a killed process would end it
//   VANTEO_HOLD_AT=<point>      at that point the process creates the file named by
//                               VANTEO_HOLD_FILE ("held <process identifier>") and waits
//                               until the test has removed it (at most 2 minutes), then
//                               goes on
//   VANTEO_THROW_AT=<point>     the first time the process reaches that point, the work there
//                               fails with an Exception "Test failure at <point>", as an
//                               unforeseen failure of the work behind a boundary would
// Wine's service manager starts a service without the environment of whoever started it: a
// name the environment does not set is also looked for in the file "vanteo-test.env" beside
// the program, one "NAME=value" a line.
#pragma once

#include <string>

namespace platform {

#ifndef VANTEO_TEST_BUILD
#define VANTEO_TEST_BUILD 0
#endif

inline constexpr bool KTestBuild = VANTEO_TEST_BUILD != 0;

// The point AName of the running program (see above).
void TestPoint(const char* AName);

// A setting that only builds for testing take from the environment (such as
// VANTEO_DEBUG_BASE_URL or VANTEO_SAFETY_PAUSE); empty when it is not set, and always empty
// in a product build.
std::string TestSetting(const char* AName);

} // namespace platform
