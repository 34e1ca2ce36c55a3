// What both HTTP clients decide alike, in portable code so that one set of tests covers both
// builds: where a redirect leads and what request it becomes, how much of a request's deadline
// is left, and which TLS versions a client offers.
#pragma once

#include "platform/Http.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The most redirects one request follows.
inline constexpr int KMaxRedirects = 10;

// 301, 302, 303, 307 and 308: the statuses whose Location is followed.
bool IsRedirectStatus(int AStatus);

// Turns AHop, which was answered with the redirect AStatus and ALocation, into the next hop:
// its address is ALocation resolved against the hop's (RFC 3986); 301, 302 and 303 turn a
// POST into a GET without its body (as browsers and libcurl do), 307 and 308 repeat it as it
// was. ARedirects is the count of redirects followed before this one. Raises EHttpError for
// one redirect too many, for an address that is not http or https or names no host, and for a
// request begun over TLS (AStartedSecure) that would go on in clear text.
void FollowRedirect(THttpRequest& AHop, int AStatus, const std::string& ALocation, bool AStartedSecure,
                    int ARedirects);

// Whether AUrl's scheme is https (letter case aside).
bool IsSecureUrl(const std::string& AUrl);

using TDeadline = std::chrono::steady_clock::time_point;

// Milliseconds left before ADeadline, at least 1 and at most ACap; raises EHttpTimeoutError,
// naming AUrl, once it has passed.
std::uint32_t MillisecondsLeft(TDeadline ADeadline, const std::string& AUrl, std::uint32_t ACap = 0x7FFFFFFF);

// The TLS versions a client offers, best first. No system offers less than TLS 1.2 here: an
// older one is broken, and a client that cannot offer 1.2 does not speak TLS at all.
enum class TTlsOffer : std::uint8_t { None, Tls12, Tls12And13 };

// Offers the versions best first through ATry (true: the system took that offer) and answers
// the offer taken; None when the system took neither.
TTlsOffer OfferTlsVersions(const std::function<bool(TTlsOffer)>& ATry);

// Runs the probe of SetHttpNotificationProbe, if any (in a build for testing).
void ProbeHttpNotification();

} // namespace platform
