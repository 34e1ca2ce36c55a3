// The bounded time-out of a revocation check is a field of the structure's longer form.
#define CERT_REVOCATION_PARA_HAS_EXTRA_FIELDS
#include "platform/CodeSignature.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/Wide.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

namespace platform {

namespace {

// wintrust.dll and crypt32.dll, loaded for one verification.
struct TTrustLibraries {
    win32::TSystemLibrary Trust{L"wintrust.dll"};
    win32::TSystemLibrary Crypt{L"crypt32.dll"};
    decltype(&::WinVerifyTrust) VerifyTrust = Trust.Function<decltype(&::WinVerifyTrust)>("WinVerifyTrust");
    decltype(&::WTHelperProvDataFromStateData) ProviderData =
        Trust.Function<decltype(&::WTHelperProvDataFromStateData)>("WTHelperProvDataFromStateData");
    decltype(&::WTHelperGetProvSignerFromChain) Signer =
        Trust.Function<decltype(&::WTHelperGetProvSignerFromChain)>("WTHelperGetProvSignerFromChain");
    decltype(&::WTHelperGetProvCertFromChain) Certificate =
        Trust.Function<decltype(&::WTHelperGetProvCertFromChain)>("WTHelperGetProvCertFromChain");
    decltype(&::CertNameToStrW) NameToText = Crypt.Function<decltype(&::CertNameToStrW)>("CertNameToStrW");
    decltype(&::CertGetCertificateContextProperty) Property =
        Crypt.Function<decltype(&::CertGetCertificateContextProperty)>("CertGetCertificateContextProperty");
    decltype(&::CertVerifyRevocation) VerifyRevocation =
        Crypt.Function<decltype(&::CertVerifyRevocation)>("CertVerifyRevocation");

    bool Complete() const {
        return VerifyTrust && ProviderData && Signer && Certificate && NameToText && Property &&
               VerifyRevocation;
    }
    // Why it is not complete.
    DWORD Error() const {
        const DWORD error = Trust.Error() ? Trust.Error() : Crypt.Error();
        return error ? error : static_cast<DWORD>(ERROR_PROC_NOT_FOUND);
    }
};

// A distinguished name with its attribute types, as "CN=...,O=...", in the order encoded.
std::string NameOf(const TTrustLibraries& AApi, const CERT_NAME_BLOB& AName) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_COMMA_FLAG;
    CERT_NAME_BLOB name = AName;
    DWORD size = AApi.NameToText(X509_ASN_ENCODING, &name, type, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring text(size, L'\0');
    AApi.NameToText(X509_ASN_ENCODING, &name, type, text.data(), size);
    text.resize(size - 1);
    return win32::Narrow(text);
}

std::string ThumbprintOf(const TTrustLibraries& AApi, PCCERT_CONTEXT ACertificate) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!AApi.Property(ACertificate, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return {};
    std::string text;
    for (DWORD i = 0; i < size; ++i)
        text += Format("%.2X", {hash[i]});
    return text;
}

std::string CodeText(DWORD ACode) {
    const std::string text = SysErrorMessage(ACode);
    return Format("0x%.8X%s%s", {ACode, text.empty() ? "" : " ", text});
}

// Checks online whether a certificate of the signer's chain (the root apart, which no one
// revokes) was revoked, each against its issuer, all retrievals together within
// KRevocationTimeout. A revoked one fails the signature; one whose status could not be had
// (no network, no list named, no answer in time) is said in RevocationText.
void CheckRevocation(const TTrustLibraries& AApi, const CRYPT_PROVIDER_SGNR& ASigner,
                     TCodeSignature& AResult) {
    const CERT_CHAIN_CONTEXT* chain = ASigner.pChainContext;
    const CERT_SIMPLE_CHAIN* simple = chain && chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
    if (!simple || simple->cElement < 2) {
        AResult.RevocationText = "a cadeia do certificado não tem emissor a consultar";
        return;
    }
    std::vector<void*> certificates;
    for (DWORD i = 0; i + 1 < simple->cElement; ++i)
        certificates.push_back(const_cast<CERT_CONTEXT*>(simple->rgpElement[i]->pCertContext));
    CERT_REVOCATION_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.pIssuerCert = simple->rgpElement[simple->cElement - 1]->pCertContext;
    parameters.dwUrlRetrievalTimeout = KRevocationTimeout;
    CERT_REVOCATION_STATUS status{};
    status.cbSize = sizeof status;
    if (AApi.VerifyRevocation(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE,
                              static_cast<DWORD>(certificates.size()), certificates.data(),
                              CERT_VERIFY_REV_CHAIN_FLAG | CERT_VERIFY_REV_ACCUMULATIVE_TIMEOUT_FLAG,
                              &parameters, &status)) {
        AResult.RevocationChecked = true;
        return;
    }
    if (status.dwError != static_cast<DWORD>(CRYPT_E_REVOKED)) {
        AResult.RevocationText = CodeText(status.dwError ? status.dwError : GetLastError());
        return;
    }
    AResult = TCodeSignature{};
    AResult.ErrorCode = static_cast<std::uint32_t>(CERT_E_REVOKED);
}

// Verifies the file by name, or through AHandle when one is given: its integrity and a
// trusted chain from what the system has (no network), and then the revocation of that
// chain online, within a bounded time.
TCodeSignature Verify(const std::string& AFileName, HANDLE AHandle) {
    TCodeSignature result;
    const TTrustLibraries api;
    if (!api.Complete()) {
        result.ErrorCode = api.Error();
        result.ErrorText = SysErrorMessage(result.ErrorCode);
        return result;
    }
    std::wstring path = win32::Widen(AFileName);

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    file.hFile = AHandle;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    LONG status = api.VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = api.ProviderData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? api.Signer(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate = signer ? api.Certificate(signer, 0) : nullptr;
        if (certificate && certificate->pCert) {
            result.Verified = true;
            result.Signer = NameOf(api, certificate->pCert->pCertInfo->Subject);
            result.Issuer = NameOf(api, certificate->pCert->pCertInfo->Issuer);
            result.Thumbprint = ThumbprintOf(api, certificate->pCert);
            CheckRevocation(api, *signer, result);
        } else {
            result.ErrorCode = static_cast<std::uint32_t>(TRUST_E_NO_SIGNER_CERT);
        }
    } else {
        result.ErrorCode = static_cast<std::uint32_t>(status);
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    api.VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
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
