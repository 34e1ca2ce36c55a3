#include "platform/CodeSignature.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace platform {

namespace {

// A distinguished name with its attribute types, as "CN=...,O=...", in the order encoded.
std::string NameOf(const CERT_NAME_BLOB& AName) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_COMMA_FLAG;
    CERT_NAME_BLOB name = AName;
    DWORD size = CertNameToStrW(X509_ASN_ENCODING, &name, type, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring text(size, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &name, type, text.data(), size);
    text.resize(size - 1);
    return win32::Narrow(text);
}

std::string ThumbprintOf(PCCERT_CONTEXT ACertificate) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(ACertificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return {};
    std::string text;
    for (DWORD i = 0; i < size; ++i)
        text += Format("%.2X", {hash[i]});
    return text;
}

// Revocation that could not be decided from the system's cache (no list there, the signer
// names none): not a revocation.
bool RevocationUndecided(LONG AStatus) {
    const auto status = static_cast<std::uint32_t>(AStatus);
    return status == 0x800B010Eu /* CERT_E_REVOCATION_FAILURE */ ||
           status == 0x80092013u /* CRYPT_E_REVOCATION_OFFLINE */ ||
           status == 0x80092012u /* CRYPT_E_NO_REVOCATION_CHECK */;
}

TCodeSignature Verify(const std::string& AFileName, HANDLE AHandle, DWORD ARevocation);

// Verifies the file by name, or through AHandle when one is given. The whole chain's
// revocation is checked from what the system has cached (an unattended service must not
// wait on the network); a revoked signer is refused, an undecided check is not held
// against the file.
TCodeSignature Verify(const std::string& AFileName, HANDLE AHandle) {
    TCodeSignature result = Verify(AFileName, AHandle, WTD_REVOKE_WHOLECHAIN);
    if (!result.Verified && RevocationUndecided(static_cast<LONG>(result.ErrorCode)))
        result = Verify(AFileName, AHandle, WTD_REVOKE_NONE);
    return result;
}

TCodeSignature Verify(const std::string& AFileName, HANDLE AHandle, DWORD ARevocation) {
    TCodeSignature result;
    std::wstring path = win32::Widen(AFileName);

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    file.hFile = AHandle;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = ARevocation;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL |
                       (ARevocation == WTD_REVOKE_NONE ? 0 : static_cast<DWORD>(WTD_REVOCATION_CHECK_CHAIN));

    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (certificate && certificate->pCert) {
            result.Verified = true;
            result.Signer = NameOf(certificate->pCert->pCertInfo->Subject);
            result.Issuer = NameOf(certificate->pCert->pCertInfo->Issuer);
            result.Thumbprint = ThumbprintOf(certificate->pCert);
        } else {
            result.ErrorCode = static_cast<std::uint32_t>(TRUST_E_NO_SIGNER_CERT);
        }
    } else {
        result.ErrorCode = static_cast<std::uint32_t>(status);
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (!result.Verified)
        result.ErrorText = SysErrorMessage(result.ErrorCode);
    return result;
}

} // namespace

TCodeSignature VerifyCodeSignature(const std::string& AFileName) {
    return Verify(AFileName, nullptr);
}

TCodeSignature VerifyCodeSignature(const THeldFile& AFile) {
    return Verify(AFile.Path(), reinterpret_cast<HANDLE>(AFile.NativeHandle()));
}

} // namespace platform
