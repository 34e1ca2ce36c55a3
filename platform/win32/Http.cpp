// HTTP through WinHTTP, synchronous: one session per request (so its cookies and credentials
// go with it), the proxy always named or explicitly none, never the system's settings.
// WinHTTP's time-outs apply per operation and start again at every redirect it follows by
// itself, so redirects are followed here, one hop at a time: each blocking call of each hop
// gets what is left of the request's deadline, and the deadline is checked between reads.
#include "platform/Http.h"
#include "platform/Format.h"
#include "platform/win32/Wide.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

using namespace platform::win32;
using TClock = std::chrono::steady_clock;

class THandle {
public:
    explicit THandle(HINTERNET AHandle = nullptr) : FHandle(AHandle) {}
    ~THandle() {
        if (FHandle)
            WinHttpCloseHandle(FHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HINTERNET Get() const { return FHandle; }

private:
    HINTERNET FHandle;
};

const char* ErrorText(DWORD ACode) {
    switch (ACode) {
    case ERROR_WINHTTP_TIMEOUT:
        return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "The server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_FAILURE:
        return "The server's certificate could not be verified";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return "The server's certificate was issued by an authority that is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return "The server's certificate does not name the server";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return "The server's certificate has expired or is not valid yet";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return "The secure channel could not be established";
    case ERROR_WINHTTP_INVALID_URL:
        return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "The URL's scheme is not supported";
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return "The redirect failed";
    default:
        return "The request failed";
    }
}

// Socket errors that some WinHTTP implementations (Wine's) pass on as they are.
constexpr DWORD KSocketTimedOut = 10060;
constexpr DWORD KSocketRefused = 10061;
constexpr DWORD KSocketAborted = 10053;
constexpr DWORD KSocketReset = 10054;

[[noreturn]] void RaiseFailure(DWORD ACode, const std::string& AUrl) {
    if (ACode == KSocketTimedOut)
        ACode = ERROR_WINHTTP_TIMEOUT;
    else if (ACode == KSocketRefused)
        ACode = ERROR_WINHTTP_CANNOT_CONNECT;
    else if (ACode == KSocketAborted || ACode == KSocketReset)
        ACode = ERROR_WINHTTP_CONNECTION_ERROR;
    const std::string message = Format("%s (WinHTTP error %d): %s", {ErrorText(ACode), ACode, AUrl});
    switch (ACode) {
    case ERROR_WINHTTP_TIMEOUT:
        throw EHttpTimeoutError(message);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        throw EHttpConnectError(message);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
        throw EHttpTlsError(message);
    default:
        throw EHttpError(message);
    }
}

// The parts of an absolute http:// or https:// URL.
struct TUrl {
    bool Secure = false;
    std::wstring Host;
    INTERNET_PORT Port = 0;
    std::wstring PathAndQuery;
};

TUrl CrackUrl(const std::string& AUrl) {
    const std::wstring url = Widen(AUrl);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        RaiseFailure(GetLastError(), AUrl);
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        RaiseFailure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, AUrl);
    TUrl result;
    result.Secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    result.Host.assign(parts.lpszHostName, parts.dwHostNameLength);
    result.Port = parts.nPort;
    result.PathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    result.PathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (result.PathAndQuery.empty())
        result.PathAndQuery = L"/";
    return result;
}

// Milliseconds left before the deadline; a passed deadline is a time-out.
int Remaining(TClock::time_point ADeadline, const std::string& AUrl) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    if (left <= 0)
        RaiseFailure(ERROR_WINHTTP_TIMEOUT, AUrl);
    return static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
}

void SetTimeouts(HINTERNET ARequest, const THttpLimits& ALimits, TClock::time_point ADeadline,
                 const std::string& AUrl) {
    const int left = Remaining(ADeadline, AUrl);
    const int connect =
        std::min(left, static_cast<int>(std::min<std::uint32_t>(ALimits.ConnectTimeout, 0x7FFFFFFF)));
    WinHttpSetTimeouts(ARequest, left, connect, left, left);
    DWORD response = static_cast<DWORD>(left);
    WinHttpSetOption(ARequest, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
}

// The most redirects one request follows (WinHTTP's own default).
constexpr int KMaxRedirects = 10;

bool IsRedirect(DWORD AStatus) {
    return AStatus == 301 || AStatus == 302 || AStatus == 303 || AStatus == 307 || AStatus == 308;
}

// The address a Location header points to, from the address that answered with it.
std::string ResolveLocation(const TUrl& ABaseParts, const std::string& ALocation) {
    if (ALocation.find("://") != std::string::npos)
        return ALocation;
    const std::string scheme = ABaseParts.Secure ? "https:" : "http:";
    if (ALocation.starts_with("//"))
        return scheme + ALocation;
    const std::string origin =
        scheme + "//" + Narrow(ABaseParts.Host) + ":" + std::to_string(ABaseParts.Port);
    if (ALocation.starts_with("/"))
        return origin + ALocation;
    const std::string path = Narrow(ABaseParts.PathAndQuery.substr(0, ABaseParts.PathAndQuery.find(L'?')));
    return origin + path.substr(0, path.find_last_of('/') + 1) + ALocation;
}

std::wstring QueryText(HINTERNET ARequest, DWORD AInfo) {
    DWORD size = 0;
    WinHttpQueryHeaders(ARequest, AInfo, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(ARequest, AInfo, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

DWORD QueryNumber(HINTERNET ARequest, DWORD AInfo, DWORD ADefault) {
    DWORD value = 0, size = sizeof value;
    if (!WinHttpQueryHeaders(ARequest, AInfo | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &value, &size, WINHTTP_NO_HEADER_INDEX))
        return ADefault;
    return value;
}

void SetProxyCredentials(HINTERNET ARequest, const THttpProxy& AProxy) {
    WinHttpSetCredentials(ARequest, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                          Widen(AProxy.Username).c_str(), Widen(AProxy.Password).c_str(), nullptr);
}

// Sends the request and waits for the final response's headers; answers its status. A
// proxy's first 407 is answered once with the credentials.
DWORD Send(HINTERNET ARequest, const THttpRequest& AHttp, TClock::time_point ADeadline) {
    const bool authenticate = AHttp.Proxy && !AHttp.Proxy->Username.empty();
    if (authenticate)
        SetProxyCredentials(ARequest, *AHttp.Proxy);
    for (int attempt = 0;; ++attempt) {
        SetTimeouts(ARequest, AHttp.Limits, ADeadline, AHttp.Url);
        void* body = AHttp.Body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(AHttp.Body.data());
        const DWORD length = static_cast<DWORD>(AHttp.Body.size());
        if (!WinHttpSendRequest(ARequest, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0) ||
            !WinHttpReceiveResponse(ARequest, nullptr))
            RaiseFailure(GetLastError(), AHttp.Url);
        const DWORD status = QueryNumber(ARequest, WINHTTP_QUERY_STATUS_CODE, 0);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !authenticate || attempt > 0)
            return status;
        SetProxyCredentials(ARequest, *AHttp.Proxy);
    }
}

std::string ReadBody(HINTERNET ARequest, const THttpRequest& AHttp, TClock::time_point ADeadline) {
    const std::size_t cap = AHttp.Limits.MaxResponseSize;
    const DWORD announced = QueryNumber(ARequest, WINHTTP_QUERY_CONTENT_LENGTH, 0);
    if (announced > cap)
        throw EHttpResponseTooLargeError(
            Format("The response body is larger than the limit of %d bytes", {cap}));
    std::string body;
    for (;;) {
        SetTimeouts(ARequest, AHttp.Limits, ADeadline, AHttp.Url);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(ARequest, &available))
            RaiseFailure(GetLastError(), AHttp.Url);
        if (available == 0)
            return body;
        if (body.size() + available > cap)
            throw EHttpResponseTooLargeError(
                Format("The response body is larger than the limit of %d bytes", {cap}));
        const std::size_t at = body.size();
        body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(ARequest, body.data() + at, available, &read))
            RaiseFailure(GetLastError(), AHttp.Url);
        body.resize(at + read);
        Remaining(ADeadline, AHttp.Url);
    }
}

std::wstring HeaderBlock(const THttpRequest& ARequest) {
    std::string block;
    for (const auto& [name, value] : ARequest.Headers)
        // The user agent is the session's.
        if (_stricmp(name.c_str(), "User-Agent") != 0)
            block += name + ": " + value + "\r\n";
    return Widen(block);
}

std::wstring UserAgent(const THttpRequest& ARequest) {
    for (const auto& [name, value] : ARequest.Headers)
        if (_stricmp(name.c_str(), "User-Agent") == 0)
            return Widen(value);
    return {};
}

} // namespace

namespace {

// One hop's request on the session: redirects left to the caller, the request's headers.
HINTERNET OpenHop(HINTERNET AConnection, const THttpRequest& AHop, const TUrl& AUrl) {
    const std::wstring method = Widen(AHop.Method);
    HINTERNET request = WinHttpOpenRequest(AConnection, method.c_str(), AUrl.PathAndQuery.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           AUrl.Secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request)
        return nullptr;
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    const std::wstring headers = HeaderBlock(AHop);
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        const DWORD error = GetLastError();
        WinHttpCloseHandle(request);
        SetLastError(error);
        return nullptr;
    }
    return request;
}

// The next hop of a redirect answered by AStatus: 301, 302 and 303 turn a POST into a GET
// without its body (as browsers and libcurl do), 307 and 308 repeat it as it was.
void FollowRedirect(THttpRequest& AHop, const TUrl& AUrl, DWORD AStatus, const std::string& ALocation) {
    AHop.Url = ResolveLocation(AUrl, ALocation);
    if (AStatus <= 303 && AHop.Method == "POST") {
        AHop.Method = "GET";
        AHop.Body.clear();
    }
}

} // namespace

THttpResponse HttpRequest(const THttpRequest& ARequest) {
    const TClock::time_point deadline =
        TClock::now() + std::chrono::milliseconds(ARequest.Limits.RequestTimeout);
    if (ARequest.Method != "GET" && ARequest.Method != "POST")
        throw EHttpError("Unsupported HTTP method " + ARequest.Method);
    const bool startedSecure = CrackUrl(ARequest.Url).Secure;
    const std::wstring agent = UserAgent(ARequest);
    const std::wstring proxy = ARequest.Proxy
                                   ? Widen(Format("%s:%d", {ARequest.Proxy->Host, ARequest.Proxy->Port}))
                                   : std::wstring();
    // The session keeps the cookies of the request's redirects.
    THandle session(
        WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                    ARequest.Proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                    ARequest.Proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.Get())
        RaiseFailure(GetLastError(), ARequest.Url);
    THttpRequest hop = ARequest;
    for (int redirects = 0;; ++redirects) {
        const TUrl url = CrackUrl(hop.Url);
        // A request begun over TLS never goes on in clear text.
        if (startedSecure && !url.Secure)
            RaiseFailure(ERROR_WINHTTP_REDIRECT_FAILED, hop.Url);
        THandle connection(WinHttpConnect(session.Get(), url.Host.c_str(), url.Port, 0));
        if (!connection.Get())
            RaiseFailure(GetLastError(), hop.Url);
        THandle request(OpenHop(connection.Get(), hop, url));
        if (!request.Get())
            RaiseFailure(GetLastError(), hop.Url);
        const DWORD status = Send(request.Get(), hop, deadline);
        const std::string location = Narrow(QueryText(request.Get(), WINHTTP_QUERY_LOCATION));
        if (IsRedirect(status) && !location.empty()) {
            if (redirects == KMaxRedirects)
                RaiseFailure(ERROR_WINHTTP_REDIRECT_FAILED, hop.Url);
            FollowRedirect(hop, url, status, location);
            continue;
        }
        THttpResponse response;
        response.StatusCode = static_cast<int>(status);
        response.StatusLine = Narrow(QueryText(request.Get(), WINHTTP_QUERY_VERSION)) + " " +
                              std::to_string(response.StatusCode) + " " +
                              Narrow(QueryText(request.Get(), WINHTTP_QUERY_STATUS_TEXT));
        response.Body = ReadBody(request.Get(), hop, deadline);
        if (response.StatusCode < 200 || response.StatusCode > 299)
            throw EHttpStatusError(response.StatusLine, response.StatusCode, std::move(response.Body));
        return response;
    }
}

bool SetHttpTestTrustAnchors(const std::string&) {
    // WinHTTP verifies against the system's trust store only.
    return false;
}

} // namespace platform
