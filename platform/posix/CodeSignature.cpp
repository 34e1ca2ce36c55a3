#include "platform/CodeSignature.h"

namespace platform {

namespace {

TCodeSignature Unsigned() {
    // No trust verification exists here: every file counts as unsigned.
    TCodeSignature result;
    result.ErrorCode = 0x800B0100; // TRUST_E_NOSIGNATURE
    result.ErrorText = "No signature was present in the subject";
    return result;
}

} // namespace

TCodeSignature VerifyCodeSignature(const std::string&) {
    return Unsigned();
}

TCodeSignature VerifyCodeSignature(const THeldFile&) {
    return Unsigned();
}

} // namespace platform
