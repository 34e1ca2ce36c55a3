// Authenticode signatures of executables: whether a file's signature verifies with the
// system's trust verification, whether its signer was revoked, and who signed it under which
// issuer. Names are the full distinguished names with their attribute types
// ("CN=...,O=...,C=..."), so that two certificates whose values merely read alike under
// different attributes differ.
#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <string>

namespace platform {

struct TCodeSignature {
    // The signature verified (integrity and a trusted chain).
    bool Verified = false;
    // The signer's certificate: its subject, its issuer and its SHA-1 thumbprint
    // (hexadecimal, upper-case); empty when there is no verified signer.
    std::string Signer;
    std::string Issuer;
    std::string Thumbprint;
    // Why the signature did not verify: the system's code and its text.
    std::uint32_t ErrorCode = 0;
    std::string ErrorText;
    // Whether the revocation of the signer's chain was checked online and none was found.
    // When it could not be checked (no network, no revocation list, a server that did not
    // answer within KRevocationTimeout), the signature still verifies, and RevocationText says
    // why; a revoked certificate fails the verification itself.
    bool RevocationChecked = false;
    std::string RevocationText;
};

// The most that checking a signer's revocation online may take, all its retrievals together.
inline constexpr std::uint32_t KRevocationTimeout = 15000;

// Verifies the signature of a file by name. A build without trust verification treats
// every file as unsigned.
TCodeSignature VerifyCodeSignature(const std::string& AFileName);
// Verifies the signature of a held file through its hold, so that what is verified is what
// the holder goes on to use.
TCodeSignature VerifyCodeSignature(const THeldFile& AFile);

} // namespace platform
