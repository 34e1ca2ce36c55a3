#include "platform/SystemProfile.h"
#include "platform/Exception.h"

namespace platform {

bool SystemProfileAvailable() {
    return false;
}

std::string SystemProfileString(const std::string&, const std::string&, const std::string&,
                                const std::string&) {
    throw ENotImplemented("No system profile API on this platform");
}

std::vector<std::string> SystemProfileKeys(const std::string&, const std::string&) {
    throw ENotImplemented("No system profile API on this platform");
}

} // namespace platform
