// The POSIX build has no system message table for Windows error codes; the codes the
// system meets (files, services) are worded here as Windows words them.
#include "platform/Exception.h"
#include "platform/Format.h"

#include <map>

namespace platform {

std::string SysErrorMessage(std::uint32_t AErrorCode) {
    static const std::map<std::uint32_t, const char*> KMessages = {
        {0, "The operation completed successfully"},
        {2, "The system cannot find the file specified"},
        {3, "The system cannot find the path specified"},
        {5, "Access is denied"},
        {6, "The handle is invalid"},
        {32, "The process cannot access the file because it is being used by another process"},
        {87, "The parameter is incorrect"},
        {1051, "A stop control has been sent to a service that other running services are dependent on"},
        {1052, "The requested control is not valid for this service"},
        {1053, "The service did not respond to the start or control request in a timely fashion"},
        {1056, "An instance of the service is already running"},
        {1058, "The service cannot be started, either because it is disabled or because it has no enabled "
               "devices associated with it"},
        {1060, "The specified service does not exist as an installed service"},
        {1061, "The service cannot accept control messages at this time"},
        {1062, "The service has not been started"},
        {1072, "The specified service has been marked for deletion"},
        {1073, "The specified service already exists"},
        {1115, "A system shutdown is in progress"},
    };
    auto found = KMessages.find(AErrorCode);
    return found != KMessages.end() ? found->second : Format("Unknown error %d", {AErrorCode});
}

void RaiseLastOSError(std::uint32_t AErrorCode) {
    throw EOSError(Format("System Error.  Code: %d.\r\n%s", {AErrorCode, SysErrorMessage(AErrorCode)}),
                   AErrorCode);
}

} // namespace platform
