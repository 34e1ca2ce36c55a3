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

std::string SubjectOf(PCCERT_CONTEXT ACertificate) {
    DWORD size = CertGetNameStringW(ACertificate, CERT_NAME_RDN_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring name(size, L'\0');
    CertGetNameStringW(ACertificate, CERT_NAME_RDN_TYPE, 0, nullptr, name.data(), size);
    name.resize(size - 1);
    return win32::Narrow(name);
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

} // namespace

TCodeSignature VerifyCodeSignature(const std::string& AFileName) {
    TCodeSignature result;
    std::wstring path = win32::Widen(AFileName);

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // An unattended service must not wait on the network for revocation lists.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (certificate && certificate->pCert) {
            result.Verified = true;
            result.Signer = SubjectOf(certificate->pCert);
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

} // namespace platform
