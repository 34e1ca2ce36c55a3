// HTTP through WinHTTP in its asynchronous mode: one session per request (so its cookies and
// credentials go with it), the proxy always named or explicitly none, never the system's
// settings.
//
// The request has one deadline. Each operation is started and then waited for, at most until
// that deadline; when it passes, the request handle is closed, which cancels whatever WinHTTP
// is doing for it (resolving, connecting, the TLS handshake, a proxy's CONNECT, sending,
// receiving). Blocking calls would have only WinHTTP's per-operation time-outs, which a peer
// that trickles a byte at a time never lets pass, and closing a handle does not end a blocking
// call under Wine. Redirects are followed here, one hop at a time, by the rules both builds
// share (HttpRules.h).
//
// winhttp.dll is loaded for one request and freed after it, once WinHTTP has said that every
// handle with a context of ours is closed: its threads may call back until then.
#include "platform/Http.h"
#include "platform/Format.h"
#include "platform/HttpRules.h"
#include "platform/Url.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/Wide.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

using namespace platform::win32;

#define VANTEO_WINHTTP(Name)                                                                                 \
    decltype(&::WinHttp##Name) Name = Library.Function<decltype(&::WinHttp##Name)>("WinHttp" #Name)

// The functions of winhttp.dll this client calls.
struct TWinHttp {
    TSystemLibrary Library{L"winhttp.dll"};
    VANTEO_WINHTTP(AddRequestHeaders);
    VANTEO_WINHTTP(CloseHandle);
    VANTEO_WINHTTP(Connect);
    VANTEO_WINHTTP(Open);
    VANTEO_WINHTTP(OpenRequest);
    VANTEO_WINHTTP(QueryDataAvailable);
    VANTEO_WINHTTP(QueryHeaders);
    VANTEO_WINHTTP(ReadData);
    VANTEO_WINHTTP(ReceiveResponse);
    VANTEO_WINHTTP(SendRequest);
    VANTEO_WINHTTP(SetCredentials);
    VANTEO_WINHTTP(SetOption);
    VANTEO_WINHTTP(SetStatusCallback);
    VANTEO_WINHTTP(SetTimeouts);

    bool Complete() const {
        return AddRequestHeaders && CloseHandle && Connect && Open && OpenRequest && QueryDataAvailable &&
               QueryHeaders && ReadData && ReceiveResponse && SendRequest && SetCredentials && SetOption &&
               SetStatusCallback && SetTimeouts;
    }
};

#undef VANTEO_WINHTTP

class THandle {
public:
    explicit THandle(const TWinHttp& AApi, HINTERNET AHandle = nullptr) : FApi(AApi), FHandle(AHandle) {}
    ~THandle() { Reset(nullptr); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HINTERNET Get() const { return FHandle; }
    void Reset(HINTERNET AHandle) {
        if (FHandle)
            FApi.CloseHandle(FHandle);
        FHandle = AHandle;
    }

private:
    const TWinHttp& FApi;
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
    case ERROR_WINHTTP_INTERNAL_ERROR:
        return "The HTTP client failed while handling the transfer";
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

// The parts of an absolute http:// or https:// URL that WinHTTP is given.
struct TUrl {
    bool Secure = false;
    std::wstring Host;
    INTERNET_PORT Port = 0;
    std::wstring Target;
};

// Taken apart as RFC 3986 reads it, the same reading that resolved a redirect (Wine's
// WinHttpCrackUrl loses an IPv6 host); the fragment stays here, and an IPv6 host goes
// without its brackets, a form every WinHTTP takes.
TUrl CrackUrl(const std::string& AUrl) {
    const TUriParts parts = SplitUri(AUrl);
    if (!parts.Scheme || !parts.Authority)
        RaiseFailure(ERROR_WINHTTP_INVALID_URL, AUrl);
    TUrl result;
    result.Secure = IsSecureUrl(AUrl);
    if (!result.Secure && _stricmp(parts.Scheme->c_str(), "http") != 0)
        RaiseFailure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME, AUrl);
    const TAuthority authority = SplitAuthority(*parts.Authority);
    const std::string& port = authority.Port;
    if (authority.Host.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        RaiseFailure(ERROR_WINHTTP_INVALID_URL, AUrl);
    const int number = port.empty()
                           ? (result.Secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)
                           : std::stoi(port);
    if (number < 1 || number > 65535)
        RaiseFailure(ERROR_WINHTTP_INVALID_URL, AUrl);
    result.Host = Widen(authority.Host);
    result.Port = static_cast<INTERNET_PORT>(number);
    result.Target = Widen(RequestTarget(AUrl));
    return result;
}

// What the operations of one request handle share with WinHTTP's status callback, which runs
// on WinHTTP's threads and may still come after the caller stopped waiting: the buffers that
// WinHTTP reads from and writes into live here, and the whole lives until WinHTTP says that
// the handle is closing.
class TOperations {
public:
    // Starts an operation with AStart (false: it failed at once, GetLastError says why) and
    // waits for its completion until ADeadline. Answers its error, 0 when it succeeded, and
    // ERROR_WINHTTP_TIMEOUT when the deadline came first.
    template <typename F> DWORD Run(F AStart, TDeadline ADeadline) {
        {
            std::lock_guard lock(FLock);
            FCompleted = false;
        }
        if (!AStart())
            return GetLastError();
        std::unique_lock lock(FLock);
        if (!FDone.wait_until(lock, ADeadline, [this] { return FCompleted; }))
            return ERROR_WINHTTP_TIMEOUT;
        return FError;
    }

    // From the callback: the operation ended with AError (0: success), ACount bytes.
    void Complete(DWORD AError, DWORD ACount) {
        {
            std::lock_guard lock(FLock);
            FCompleted = true;
            FError = AError;
            FCount = ACount;
        }
        FDone.notify_all();
    }

    // From the callback, when handling a notification failed: the waiting operation ends in an
    // error instead of waiting out the deadline. Never raises.
    void Fail() noexcept {
        try {
            Complete(ERROR_WINHTTP_INTERNAL_ERROR, 0);
        } catch (...) {
            // The deadline still ends the wait.
        }
    }

    DWORD Count() {
        std::lock_guard lock(FLock);
        return FCount;
    }

    // From the callback: the handle's last notification came. Never raises.
    void MarkClosed() noexcept {
        try {
            {
                std::lock_guard lock(FLock);
                FClosed = true;
            }
            FDone.notify_all();
        } catch (...) {
            // The wait for it then ends at its time limit.
        }
    }

    // Waits until the handle's last notification came, at most until ADeadline.
    bool WaitClosed(TDeadline ADeadline) {
        std::unique_lock lock(FLock);
        return FDone.wait_until(lock, ADeadline, [this] { return FClosed; });
    }

    // The body being sent and the buffer a read lands in.
    std::string Body;
    std::vector<char> Buffer;

private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FCompleted = false;
    bool FClosed = false;
    DWORD FError = 0;
    DWORD FCount = 0;
};

using TOperationsRef = std::shared_ptr<TOperations>;

void Notify(TOperations& AOperations, DWORD AStatus, void* AInfo, DWORD AInfoLength) {
    ProbeHttpNotification();
    switch (AStatus) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        return AOperations.Complete(0, 0);
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        return AOperations.Complete(0, *static_cast<DWORD*>(AInfo));
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        return AOperations.Complete(0, AInfoLength);
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        return AOperations.Complete(static_cast<WINHTTP_ASYNC_RESULT*>(AInfo)->dwError, 0);
    default:
        return;
    }
}

// WinHTTP's status callback. Windows' own frames lie between it and any handler, and an
// exception cannot unwind through them: everything is caught here, and the operation waited
// for then fails.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR AContext, DWORD AStatus, void* AInfo,
                       DWORD AInfoLength) noexcept {
    // The session's and the connection's handles carry no operations.
    auto* operations = reinterpret_cast<TOperationsRef*>(AContext);
    if (!operations)
        return;
    // The last notification of the handle: the reference WinHTTP held goes with it.
    const std::unique_ptr<TOperationsRef> released(
        AStatus == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING ? operations : nullptr);
    try {
        Notify(**operations, AStatus, AInfo, AInfoLength);
    } catch (...) {
        (*operations)->Fail();
    }
    if (released)
        (*operations)->MarkClosed();
}

DWORD SecureProtocols(TTlsOffer AOffer) {
    return AOffer == TTlsOffer::Tls12And13
               ? WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
               : WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
}

using TWinHttpRef = std::shared_ptr<TWinHttp>;

// How long a closed request's last notification is waited for before winhttp.dll is freed;
// past that, the library stays loaded.
constexpr auto KClosingWait = std::chrono::seconds(60);
// The callback of that notification still returns into WinHTTP's code after saying so.
constexpr auto KCallbackReturn = std::chrono::seconds(1);

bool AllClosed(const std::vector<TOperationsRef>& AClosing, TDeadline ADeadline) {
    for (const TOperationsRef& operations : AClosing)
        if (!operations->WaitClosed(ADeadline))
            return false;
    return true;
}

// Frees winhttp.dll (the last reference, AApi) once every handle in AClosing has had its last
// notification: a callback that may still come must find the library's code in place. The
// wait is on a thread of its own, so that a request given up at its deadline returns then,
// even where WinHTTP cannot interrupt what it was doing (Wine).
void ReleaseWhenClosed(TWinHttpRef AApi, std::vector<TOperationsRef> AClosing) noexcept {
    try {
        std::thread([api = AApi, closing = std::move(AClosing)] {
            try {
                if (AllClosed(closing, std::chrono::steady_clock::now() + KClosingWait)) {
                    std::this_thread::sleep_for(KCallbackReturn);
                    return;
                }
            } catch (...) {
                // Not known to be closed: kept, as below.
            }
            api->Library.Keep();
        }).detach();
    } catch (...) {
        AApi->Library.Keep();
    }
}

// The session of one request: asynchronous, its callback set for every handle opened under
// it, offering TLS 1.2 and 1.3 where the system has 1.3 (Windows 7's WinHTTP offers only
// older versions unless told). It holds winhttp.dll for as long as WinHTTP may call back.
struct TSession {
    TSession() = default;
    ~TSession() {
        Handle.Reset(nullptr);
        ReleaseWhenClosed(std::move(ApiRef), std::move(Closing));
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    TWinHttpRef ApiRef = std::make_shared<TWinHttp>();
    const TWinHttp& Api = *ApiRef;
    THandle Handle{Api};
    TTlsOffer Tls = TTlsOffer::None;
    // The operations of every request handle given a context: each gets a last notification.
    std::vector<TOperationsRef> Closing;
};

void OpenSession(TSession& ASession, const THttpRequest& ARequest) {
    const TWinHttp& api = ASession.Api;
    if (!api.Complete())
        throw EHttpError(Format("WinHTTP could not be loaded (%s): %s",
                                {SysErrorMessage(api.Library.Error()), ARequest.Url}));
    std::wstring agent;
    for (const auto& [name, value] : ARequest.Headers)
        if (_stricmp(name.c_str(), "User-Agent") == 0)
            agent = Widen(value);
    const std::wstring proxy = ARequest.Proxy
                                   ? Widen(Format("%s:%d", {ARequest.Proxy->Host, ARequest.Proxy->Port}))
                                   : std::wstring();
    ASession.Handle.Reset(api.Open(
        agent.empty() ? nullptr : agent.c_str(),
        ARequest.Proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        ARequest.Proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    const HINTERNET handle = ASession.Handle.Get();
    if (!handle)
        RaiseFailure(GetLastError(), ARequest.Url);
    if (api.SetStatusCallback(handle, &OnStatus,
                              WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                              0) == WINHTTP_INVALID_STATUS_CALLBACK)
        RaiseFailure(GetLastError(), ARequest.Url);
    ASession.Tls = OfferTlsVersions([&api, handle](TTlsOffer AOffer) {
        DWORD protocols = SecureProtocols(AOffer);
        return api.SetOption(handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != FALSE;
    });
}

std::wstring HeaderBlock(const THttpRequest& ARequest) {
    std::string block;
    for (const auto& [name, value] : ARequest.Headers)
        // The user agent is the session's.
        if (_stricmp(name.c_str(), "User-Agent") != 0)
            block += name + ": " + value + "\r\n";
    return Widen(block);
}

// One hop's request handle and the operations it shares with the callback.
struct THop {
    explicit THop(TSession& ASession) : Api(ASession.Api), Session(ASession) {}
    const TWinHttp& Api;
    TSession& Session;
    THandle Handle{Api};
    TOperationsRef Operations = std::make_shared<TOperations>();
    // The context given with every call, so that the callback finds the operations.
    DWORD_PTR Context = 0;
};

// Hands the callback a reference to the operations of its own, which it releases when the
// handle closes.
bool GiveContext(THop& AHop) {
    auto reference = std::make_unique<TOperationsRef>(AHop.Operations);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(reference.get());
    AHop.Session.Closing.reserve(AHop.Session.Closing.size() + 1);
    if (!AHop.Api.SetOption(AHop.Handle.Get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
        return false;
    AHop.Context = context;
    AHop.Session.Closing.push_back(AHop.Operations);
    (void)reference.release();
    return true;
}

// One hop's request on the connection: redirects left to the caller, the request's headers.
void OpenHop(THop& AHop, HINTERNET AConnection, const THttpRequest& ARequest, const TUrl& AUrl) {
    const std::wstring method = Widen(ARequest.Method);
    const TWinHttp& api = AHop.Api;
    AHop.Handle.Reset(api.OpenRequest(AConnection, method.c_str(), AUrl.Target.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      AUrl.Secure ? WINHTTP_FLAG_SECURE : 0));
    const HINTERNET request = AHop.Handle.Get();
    if (!request || !GiveContext(AHop))
        RaiseFailure(GetLastError(), ARequest.Url);
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api.SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    api.SetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    const std::wstring headers = HeaderBlock(ARequest);
    if (!headers.empty() &&
        !api.AddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        RaiseFailure(GetLastError(), ARequest.Url);
}

// WinHTTP's own time-outs, none beyond the deadline: they end its work for a request that
// was given up even where closing the handle cannot interrupt it.
void SetTimeouts(const TWinHttp& AApi, HINTERNET ARequest, const THttpRequest& AHttp, TDeadline ADeadline) {
    const int left = static_cast<int>(MillisecondsLeft(ADeadline, AHttp.Url));
    const int connect = static_cast<int>(MillisecondsLeft(ADeadline, AHttp.Url, AHttp.Limits.ConnectTimeout));
    AApi.SetTimeouts(ARequest, left, connect, left, left);
    DWORD response = static_cast<DWORD>(left);
    AApi.SetOption(ARequest, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
}

// Runs one operation of the hop and raises its failure.
template <typename F> void Await(THop& AHop, const THttpRequest& AHttp, TDeadline ADeadline, F AStart) {
    const DWORD error = AHop.Operations->Run(AStart, ADeadline);
    if (error != 0)
        RaiseFailure(error, AHttp.Url);
}

std::wstring QueryText(const TWinHttp& AApi, HINTERNET ARequest, DWORD AInfo) {
    DWORD size = 0;
    AApi.QueryHeaders(ARequest, AInfo, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!AApi.QueryHeaders(ARequest, AInfo, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

DWORD QueryNumber(const TWinHttp& AApi, HINTERNET ARequest, DWORD AInfo, DWORD ADefault) {
    DWORD value = 0, size = sizeof value;
    if (!AApi.QueryHeaders(ARequest, AInfo | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value,
                           &size, WINHTTP_NO_HEADER_INDEX))
        return ADefault;
    return value;
}

void SetProxyCredentials(const TWinHttp& AApi, HINTERNET ARequest, const THttpProxy& AProxy) {
    AApi.SetCredentials(ARequest, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                        Widen(AProxy.Username).c_str(), Widen(AProxy.Password).c_str(), nullptr);
}

// Sends the request and waits for the final response's headers; answers its status. A
// proxy's first 407 is answered once with the credentials.
DWORD Send(THop& AHop, const THttpRequest& AHttp, TDeadline ADeadline) {
    const HINTERNET request = AHop.Handle.Get();
    const bool authenticate = AHttp.Proxy && !AHttp.Proxy->Username.empty();
    if (authenticate)
        SetProxyCredentials(AHop.Api, request, *AHttp.Proxy);
    AHop.Operations->Body = AHttp.Body;
    std::string& body = AHop.Operations->Body;
    for (int attempt = 0;; ++attempt) {
        SetTimeouts(AHop.Api, request, AHttp, ADeadline);
        Await(AHop, AHttp, ADeadline, [&] {
            const DWORD length = static_cast<DWORD>(body.size());
            return AHop.Api.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                        body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(), length, length,
                                        AHop.Context);
        });
        Await(AHop, AHttp, ADeadline, [&] { return AHop.Api.ReceiveResponse(request, nullptr); });
        const DWORD status = QueryNumber(AHop.Api, request, WINHTTP_QUERY_STATUS_CODE, 0);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || !authenticate || attempt > 0)
            return status;
        SetProxyCredentials(AHop.Api, request, *AHttp.Proxy);
    }
}

// The most one read asks for.
constexpr DWORD KReadChunk = 64 * 1024;

std::string ReadBody(THop& AHop, const THttpRequest& AHttp, TDeadline ADeadline) {
    const HINTERNET request = AHop.Handle.Get();
    TOperations& operations = *AHop.Operations;
    const std::size_t cap = AHttp.Limits.MaxResponseSize;
    const auto tooLarge = [cap] {
        return EHttpResponseTooLargeError(
            Format("The response body is larger than the limit of %d bytes", {cap}));
    };
    if (QueryNumber(AHop.Api, request, WINHTTP_QUERY_CONTENT_LENGTH, 0) > cap)
        throw tooLarge();
    std::string body;
    for (;;) {
        Await(AHop, AHttp, ADeadline, [&] { return AHop.Api.QueryDataAvailable(request, nullptr); });
        const DWORD available = std::min(operations.Count(), KReadChunk);
        if (available == 0)
            return body;
        if (body.size() + available > cap)
            throw tooLarge();
        operations.Buffer.resize(available);
        Await(AHop, AHttp, ADeadline,
              [&] { return AHop.Api.ReadData(request, operations.Buffer.data(), available, nullptr); });
        body.append(operations.Buffer.data(), std::min<DWORD>(operations.Count(), available));
    }
}

THttpResponse Response(THop& AHop, const THttpRequest& AHttp, DWORD AStatus, TDeadline ADeadline) {
    const HINTERNET request = AHop.Handle.Get();
    THttpResponse response;
    response.StatusCode = static_cast<int>(AStatus);
    response.StatusLine = Narrow(QueryText(AHop.Api, request, WINHTTP_QUERY_VERSION)) + " " +
                          std::to_string(response.StatusCode) + " " +
                          Narrow(QueryText(AHop.Api, request, WINHTTP_QUERY_STATUS_TEXT));
    response.Body = ReadBody(AHop, AHttp, ADeadline);
    if (response.StatusCode < 200 || response.StatusCode > 299)
        throw EHttpStatusError(response.StatusLine, response.StatusCode, std::move(response.Body));
    return response;
}

} // namespace

THttpResponse HttpRequest(const THttpRequest& ARequest) {
    const TDeadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ARequest.Limits.RequestTimeout);
    if (ARequest.Method != "GET" && ARequest.Method != "POST")
        throw EHttpError("Unsupported HTTP method " + ARequest.Method);
    const bool startedSecure = CrackUrl(ARequest.Url).Secure;
    // The session keeps the cookies of the request's redirects.
    TSession session;
    OpenSession(session, ARequest);
    THttpRequest hop = ARequest;
    for (int redirects = 0;; ++redirects) {
        const TUrl url = CrackUrl(hop.Url);
        if (url.Secure && session.Tls == TTlsOffer::None)
            throw EHttpTlsError("This system's WinHTTP cannot offer TLS 1.2 (on Windows 7, update KB3140245 "
                                "adds it): " +
                                hop.Url);
        THandle connection(session.Api,
                           session.Api.Connect(session.Handle.Get(), url.Host.c_str(), url.Port, 0));
        if (!connection.Get())
            RaiseFailure(GetLastError(), hop.Url);
        THop request(session);
        OpenHop(request, connection.Get(), hop, url);
        const DWORD status = Send(request, hop, deadline);
        const std::string location =
            Narrow(QueryText(session.Api, request.Handle.Get(), WINHTTP_QUERY_LOCATION));
        if (!IsRedirectStatus(static_cast<int>(status)) || location.empty())
            return Response(request, hop, status, deadline);
        FollowRedirect(hop, static_cast<int>(status), location, startedSecure, redirects);
    }
}

bool SetHttpTestTrustAnchors(const std::string&) {
    // WinHTTP verifies against the system's trust store only.
    return false;
}

} // namespace platform
