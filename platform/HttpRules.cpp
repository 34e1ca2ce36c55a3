#include "platform/HttpRules.h"
#include "platform/Format.h"
#include "platform/TestBuild.h"
#include "platform/Url.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform {

namespace {

std::mutex& ProbeLock() {
    static std::mutex lock;
    return lock;
}

std::function<void()>& Probe() {
    static std::function<void()> probe;
    return probe;
}

std::string LowerScheme(const std::string& AUrl) {
    std::string scheme = SplitUri(AUrl).Scheme.value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

} // namespace

bool IsRedirectStatus(int AStatus) {
    return AStatus == 301 || AStatus == 302 || AStatus == 303 || AStatus == 307 || AStatus == 308;
}

bool IsSecureUrl(const std::string& AUrl) {
    return LowerScheme(AUrl) == "https";
}

void FollowRedirect(THttpRequest& AHop, int AStatus, const std::string& ALocation, bool AStartedSecure,
                    int ARedirects) {
    if (ARedirects >= KMaxRedirects)
        throw EHttpError(Format("More than %d redirects: %s", {KMaxRedirects, AHop.Url}));
    const std::string target = ResolveReference(AHop.Url, ALocation);
    const std::string scheme = LowerScheme(target);
    if ((scheme != "http" && scheme != "https") || SplitUri(target).Authority.value_or("").empty())
        throw EHttpError("A redirect does not lead to an http or https address with a host: " + target);
    // A request begun over TLS never goes on in clear text.
    if (AStartedSecure && scheme != "https")
        throw EHttpError("A request begun over TLS is not redirected to clear text: " + target);
    AHop.Url = target;
    if (AStatus <= 303 && AHop.Method == "POST") {
        AHop.Method = "GET";
        AHop.Body.clear();
    }
}

std::uint32_t MillisecondsLeft(TDeadline ADeadline, const std::string& AUrl, std::uint32_t ACap) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0)
        throw EHttpTimeoutError("The request's deadline passed: " + AUrl);
    return static_cast<std::uint32_t>(std::min<long long>(left, ACap));
}

TTlsOffer OfferTlsVersions(const std::function<bool(TTlsOffer)>& ATry) {
    for (const TTlsOffer offer : {TTlsOffer::Tls12And13, TTlsOffer::Tls12})
        if (ATry(offer))
            return offer;
    return TTlsOffer::None;
}

void SetHttpNotificationProbe(std::function<void()> AProbe) {
    if (!KTestBuild)
        return;
    std::lock_guard lock(ProbeLock());
    Probe() = std::move(AProbe);
}

void ProbeHttpNotification() {
    if (!KTestBuild)
        return;
    std::function<void()> probe;
    {
        std::lock_guard lock(ProbeLock());
        probe = Probe();
    }
    if (probe)
        probe();
}

} // namespace platform
