// HTTP through libcurl (OpenSSL): one easy handle per request, its cookie engine kept in
// memory for that handle only, the proxy always set explicitly so that the environment's
// http_proxy and no_proxy play no part.
#include "platform/Http.h"
#include "platform/Format.h"
#include "platform/TestBuild.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

std::mutex& TrustMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& TestTrustAnchors() {
    static std::string file;
    return file;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
    std::string Body;
    std::size_t MaxSize = 0;
    bool TooLarge = false;
    // The status line of the last response seen (a redirect's or a proxy's before the final one).
    std::string StatusLine;
};

std::size_t OnBody(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) {
    auto& transfer = *static_cast<TTransfer*>(AUser);
    const std::size_t size = ASize * ACount;
    if (transfer.Body.size() + size > transfer.MaxSize) {
        transfer.TooLarge = true;
        return 0;
    }
    transfer.Body.append(AData, size);
    return size;
}

std::size_t OnHeader(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) {
    auto& transfer = *static_cast<TTransfer*>(AUser);
    std::string line(AData, ASize * ACount);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        transfer.StatusLine = line;
        // A new response starts (after a redirect): its body is the one that counts.
        transfer.Body.clear();
    }
    return ASize * ACount;
}

using THandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using THeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

[[noreturn]] void RaiseFailure(CURLcode ACode, const char* ADetail, const TTransfer& ATransfer,
                               long AConnectCode) {
    const std::string message = ADetail[0] ? ADetail : curl_easy_strerror(ACode);
    // A proxy that refused the tunnel answered with a status of its own.
    if (AConnectCode >= 300)
        throw EHttpStatusError(ATransfer.StatusLine.empty() ? Format("HTTP/1.1 %d", {AConnectCode})
                                                            : ATransfer.StatusLine,
                               static_cast<int>(AConnectCode), "");
    switch (ACode) {
    case CURLE_OPERATION_TIMEDOUT:
        throw EHttpTimeoutError(message);
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        if (ATransfer.TooLarge || ACode == CURLE_FILESIZE_EXCEEDED)
            throw EHttpResponseTooLargeError("The response body is larger than the limit of " +
                                             std::to_string(ATransfer.MaxSize) + " bytes");
        throw EHttpError(message);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
        throw EHttpConnectError(message);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        throw EHttpTlsError(message);
    default:
        throw EHttpError(message);
    }
}

void SetProxy(CURL* AHandle, const std::optional<THttpProxy>& AProxy) {
    if (!AProxy) {
        // Direct, whatever the environment says.
        curl_easy_setopt(AHandle, CURLOPT_PROXY, "");
        return;
    }
    const std::string proxy = Format("http://%s:%d", {AProxy->Host, AProxy->Port});
    curl_easy_setopt(AHandle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(AHandle, CURLOPT_NOPROXY, "");
    if (!AProxy->Username.empty()) {
        curl_easy_setopt(AHandle, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(AHandle, CURLOPT_PROXYUSERNAME, AProxy->Username.c_str());
        curl_easy_setopt(AHandle, CURLOPT_PROXYPASSWORD, AProxy->Password.c_str());
    }
}

} // namespace

THttpResponse HttpRequest(const THttpRequest& ARequest) {
    GlobalInit();
    THandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw EHttpError("The HTTP client could not be created");
    CURL* curl = handle.get();
    TTransfer transfer;
    transfer.MaxSize = ARequest.Limits.MaxResponseSize;
    char detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, ARequest.Url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request begun over TLS never goes on in clear text.
    const bool secure = ARequest.Url.size() >= 8 && strncasecmp(ARequest.Url.c_str(), "https://", 8) == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The cookie engine, in memory and for this handle only.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ARequest.Limits.ConnectTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ARequest.Limits.RequestTimeout));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(ARequest.Limits.MaxResponseSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    {
        std::lock_guard lock(TrustMutex());
        if (!TestTrustAnchors().empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, TestTrustAnchors().c_str());
    }
    SetProxy(curl, ARequest.Proxy);

    THeaderList headers(nullptr, &curl_slist_free_all);
    const auto addHeader = [&headers](const std::string& ALine) {
        curl_slist* appended = curl_slist_append(headers.get(), ALine.c_str());
        if (!appended)
            throw EHttpError("The HTTP client could not be created");
        (void)headers.release();
        headers.reset(appended);
    };
    for (const auto& [name, value] : ARequest.Headers)
        addHeader(name + ": " + value);
    if (ARequest.Method == "POST") {
        // No "Expect: 100-continue" round trip before the body.
        addHeader("Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ARequest.Body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ARequest.Body.data());
    } else if (ARequest.Method != "GET") {
        throw EHttpError("Unsupported HTTP method " + ARequest.Method);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode result = curl_easy_perform(curl);
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (result != CURLE_OK)
        RaiseFailure(result, detail, transfer, connectCode);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    THttpResponse response{static_cast<int>(status), transfer.StatusLine, std::move(transfer.Body)};
    if (status < 200 || status > 299)
        throw EHttpStatusError(response.StatusLine.empty() ? Format("HTTP %d", {status})
                                                           : response.StatusLine,
                               response.StatusCode, std::move(response.Body));
    return response;
}

bool SetHttpTestTrustAnchors(const std::string& APemFile) {
    // A product build trusts the system's store alone.
    if (!KTestBuild)
        return false;
    std::lock_guard lock(TrustMutex());
    TestTrustAnchors() = APemFile;
    return true;
}

} // namespace platform
