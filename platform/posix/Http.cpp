// HTTP through libcurl (OpenSSL): one easy handle per request, its cookie engine kept in
// memory for that handle only, the proxy always set explicitly so that the environment's
// http_proxy and no_proxy play no part. Redirects are followed here, one hop at a time on the
// same handle, by the rules both builds share (HttpRules.h); each hop has what is left of the
// request's one deadline, which libcurl enforces in every phase.
#include "platform/Http.h"
#include "platform/Format.h"
#include "platform/HttpRules.h"
#include "platform/TestBuild.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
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
    // Handling a notification failed (it raised): the transfer was aborted.
    bool Failed = false;
    // The status line of the last response seen (a proxy's before the final one).
    std::string StatusLine;
    // The Location header of the last response, as sent.
    std::string Location;
};

std::size_t TakeBody(TTransfer& ATransfer, const char* AData, std::size_t ASize) {
    if (ATransfer.Body.size() + ASize > ATransfer.MaxSize) {
        ATransfer.TooLarge = true;
        return 0;
    }
    ATransfer.Body.append(AData, ASize);
    return ASize;
}

// AText without the characters of ATrimmed at its end, and at its start when AStart.
std::string Trimmed(std::string AText, const char* ATrimmed, bool AStart) {
    AText.erase(AText.find_last_not_of(ATrimmed) + 1);
    return AStart ? AText.substr(std::min(AText.find_first_not_of(ATrimmed), AText.size())) : AText;
}

void TakeHeader(TTransfer& ATransfer, std::string ALine) {
    if (ALine.starts_with("HTTP/")) {
        ATransfer.StatusLine = Trimmed(std::move(ALine), "\r\n", false);
        // A new response starts (after a proxy's): its body and headers are the ones that count.
        ATransfer.Body.clear();
        ATransfer.Location.clear();
    } else if (ALine.size() > 9 && strncasecmp(ALine.c_str(), "location:", 9) == 0) {
        ATransfer.Location = Trimmed(ALine.substr(9), " \t\r\n", true);
    }
}

// libcurl's callbacks: its C frames lie between them and any handler, so nothing may leave
// them; a failure aborts the transfer instead.
template <typename F> std::size_t Guarded(TTransfer& ATransfer, F AWork) noexcept {
    try {
        ProbeHttpNotification();
        return AWork();
    } catch (...) {
        ATransfer.Failed = true;
        return 0;
    }
}

std::size_t OnBody(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) noexcept {
    auto& transfer = *static_cast<TTransfer*>(AUser);
    return Guarded(transfer, [&] { return TakeBody(transfer, AData, ASize * ACount); });
}

std::size_t OnHeader(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) noexcept {
    auto& transfer = *static_cast<TTransfer*>(AUser);
    return Guarded(transfer, [&] {
        TakeHeader(transfer, std::string(AData, ASize * ACount));
        return ASize * ACount;
    });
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
        if (ATransfer.Failed)
            throw EHttpError("The HTTP client failed while handling the transfer");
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

// The handle of one request: what holds for all its hops.
THandle OpenHandle(const THttpRequest& ARequest, TTransfer& ATransfer, char* ADetail) {
    GlobalInit();
    THandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw EHttpError("The HTTP client could not be created");
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The cookie engine, in memory and for this handle only.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(ARequest.Limits.MaxResponseSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ATransfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ATransfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, ADetail);
    {
        std::lock_guard lock(TrustMutex());
        if (!TestTrustAnchors().empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, TestTrustAnchors().c_str());
    }
    SetProxy(curl, ARequest.Proxy);
    return handle;
}

THeaderList HeaderList(const THttpRequest& ARequest) {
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
    // No "Expect: 100-continue" round trip before a body.
    addHeader("Expect:");
    return headers;
}

// Sets the handle to AHop, with what is left of the deadline.
void SetHop(CURL* ACurl, const THttpRequest& AHop, TDeadline ADeadline) {
    curl_easy_setopt(ACurl, CURLOPT_URL, AHop.Url.c_str());
    if (AHop.Method == "POST") {
        curl_easy_setopt(ACurl, CURLOPT_POST, 1L);
        curl_easy_setopt(ACurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(AHop.Body.size()));
        curl_easy_setopt(ACurl, CURLOPT_POSTFIELDS, AHop.Body.data());
    } else {
        curl_easy_setopt(ACurl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(ACurl, CURLOPT_TIMEOUT_MS, static_cast<long>(MillisecondsLeft(ADeadline, AHop.Url)));
    curl_easy_setopt(ACurl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(MillisecondsLeft(ADeadline, AHop.Url, AHop.Limits.ConnectTimeout)));
}

// Performs one hop; answers its final status.
long Perform(CURL* ACurl, TTransfer& ATransfer, const char* ADetail) {
    ATransfer.Body.clear();
    ATransfer.StatusLine.clear();
    ATransfer.Location.clear();
    const CURLcode result = curl_easy_perform(ACurl);
    long connectCode = 0;
    curl_easy_getinfo(ACurl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (result != CURLE_OK)
        RaiseFailure(result, ADetail, ATransfer, connectCode);
    long status = 0;
    curl_easy_getinfo(ACurl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

THttpResponse HttpRequest(const THttpRequest& ARequest) {
    const TDeadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ARequest.Limits.RequestTimeout);
    if (ARequest.Method != "GET" && ARequest.Method != "POST")
        throw EHttpError("Unsupported HTTP method " + ARequest.Method);
    TTransfer transfer;
    transfer.MaxSize = ARequest.Limits.MaxResponseSize;
    char detail[CURL_ERROR_SIZE] = {};
    const THandle handle = OpenHandle(ARequest, transfer, detail);
    const THeaderList headers = HeaderList(ARequest);
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    const bool startedSecure = IsSecureUrl(ARequest.Url);
    THttpRequest hop = ARequest;
    for (int redirects = 0;; ++redirects) {
        SetHop(handle.get(), hop, deadline);
        const long status = Perform(handle.get(), transfer, detail);
        if (IsRedirectStatus(static_cast<int>(status)) && !transfer.Location.empty()) {
            FollowRedirect(hop, static_cast<int>(status), transfer.Location, startedSecure, redirects);
            continue;
        }
        THttpResponse response{static_cast<int>(status), transfer.StatusLine, std::move(transfer.Body)};
        if (status < 200 || status > 299)
            throw EHttpStatusError(response.StatusLine.empty() ? Format("HTTP %d", {status})
                                                               : response.StatusLine,
                                   response.StatusCode, std::move(response.Body));
        return response;
    }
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
