// Authenticode signatures of executables: whether a file's signature verifies with the
// system's trust verification, and who signed it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct TCodeSignature {
    // The signature verified (integrity and a trusted chain).
    bool Verified = false;
    // The signer's certificate: its subject and its SHA-1 thumbprint (hexadecimal,
    // upper-case), empty when there is no verified signer.
    std::string Signer;
    std::string Thumbprint;
    // Why the signature did not verify: the system's code and its text.
    std::uint32_t ErrorCode = 0;
    std::string ErrorText;
};

// Verifies the signature of a file. A build without trust verification treats every file
// as unsigned.
TCodeSignature VerifyCodeSignature(const std::string& AFileName);

} // namespace platform
