#include "platform/TestBuild.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace platform {

std::string TestEnvironment(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? value : "";
}

void CutOff() {
    ::_exit(3);
}

} // namespace platform
