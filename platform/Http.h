// The HTTP client, as far as the system uses it: one request at a time, each with a client
// of its own that is created for it and released after it, so nothing (connections,
// cookies, credentials) outlives the request.
//
// A request follows redirects, keeps the cookies it is given for its own redirects, goes
// direct or through the one proxy it names (never a proxy of the environment or the
// system settings), and always verifies TLS certificates and host names against the
// system's trust store: there is no way to turn that off. Every request is bounded: a
// connect time-out, a whole-request deadline and a cap on the response body, so a server
// that never answers or answers without end cannot hold the caller.
//
// Failures are raised as EHttpError and its kinds, so a caller can put the class name in a
// message; a final status outside 200-299 is a failure too (EHttpStatusError), carrying the
// status and the body that came with it.
//
// The Windows build uses WinHTTP, the POSIX build libcurl with OpenSSL.
#pragma once

#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Any failure of a request.
VANTEO_EXCEPTION_CLASS(EHttpError, Exception)
// No connection: the name does not resolve, the server or the proxy refuses or drops it.
VANTEO_EXCEPTION_CLASS(EHttpConnectError, EHttpError)
// The connect time-out or the whole-request deadline passed.
VANTEO_EXCEPTION_CLASS(EHttpTimeoutError, EHttpError)
// The TLS handshake failed: an untrusted or expired certificate, a host name that does not match.
VANTEO_EXCEPTION_CLASS(EHttpTlsError, EHttpError)
// The response body was larger than the request's cap.
VANTEO_EXCEPTION_CLASS(EHttpResponseTooLargeError, EHttpError)

// A final status outside 200-299 (a proxy's 407 included). The message is the status line,
// such as "HTTP/1.1 404 Not Found".
class EHttpStatusError : public EHttpError {
public:
    EHttpStatusError(const std::string& AMessage, int AStatusCode, std::string ABody)
        : EHttpError(AMessage), FStatusCode(AStatusCode), FBody(std::move(ABody)) {}
    const char* ClassName() const noexcept override { return "EHttpStatusError"; }
    int StatusCode() const noexcept { return FStatusCode; }
    const std::string& Body() const noexcept { return FBody; }

private:
    int FStatusCode;
    std::string FBody;
};

// A proxy with basic authentication (sent from the first request on when a user name is given).
struct THttpProxy {
    std::string Host;
    int Port = 0;
    std::string Username;
    std::string Password;
};

struct THttpLimits {
    // Milliseconds to establish the connection (name resolution and TLS handshake included).
    std::uint32_t ConnectTimeout = 10000;
    // Milliseconds for the whole request, from the start to the last byte of the response.
    std::uint32_t RequestTimeout = 30000;
    // The largest response body accepted, in bytes.
    std::size_t MaxResponseSize = 8 * 1024 * 1024;
};

struct THttpRequest {
    // "GET" or "POST".
    std::string Method = "GET";
    // An absolute http:// or https:// URL; other schemes are refused.
    std::string Url;
    // Sent as given, besides what the transport adds itself (Host, Content-Length,
    // Connection); a "User-Agent" here is the only one sent.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // None: the request goes direct.
    std::optional<THttpProxy> Proxy;
    THttpLimits Limits;
};

struct THttpResponse {
    int StatusCode = 0;
    // "HTTP/1.1 200 OK".
    std::string StatusLine;
    std::string Body;
};

// Performs the request and answers a response with a status in 200-299; raises EHttpError
// (or one of its kinds) otherwise.
THttpResponse HttpRequest(const THttpRequest& ARequest);

// Test seam: certificates (a PEM file) trusted besides the system's, so that a test can
// stand up an HTTPS server of its own; an empty text restores the system's trust store
// alone. Verification itself stays on. Answers false where the platform cannot add them
// (WinHTTP takes its trust from the system only) and in a product build (VANTEO_TEST_BUILD off).
bool SetHttpTestTrustAnchors(const std::string& APemFile);

// Test seam: AProbe runs inside the client's handling of every notification its transport
// calls back with (WinHTTP's status callback, libcurl's header and body callbacks), on the
// transport's thread. A test makes it throw to show that nothing escapes into the transport's
// own frames: the request then fails with EHttpError. Empty: none. A product build ignores it.
void SetHttpNotificationProbe(std::function<void()> AProbe);

} // namespace platform
