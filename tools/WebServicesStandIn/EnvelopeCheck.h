// The checks a monitoring upload must pass before the stand-in stores it: the body is
// compact, plain-ASCII JSON of at most 65536 values; the envelope is
// {"ownsObjects":true,"listHelper":[n],"items":[...]} with exactly those members in that order; "items" holds
// n company objects followed by nulls up to the list's storage (the smallest power of two not below n; none
// for 0); and every company object has the 22 members of the payload, in order, each of its kind.
#pragma once

#include "StandInStore.h"

#include <string>

namespace standin {

// Empty when the body passes, else what is wrong. ACompanies receives the company objects.
std::string CheckEnvelope(const std::string& ABody, TOrderedJson& ACompanies);

} // namespace standin
