// What both HTTP clients decide alike: what a redirect turns a request into, when the deadline
// has passed, and the TLS versions a client offers where a system refuses some.
#include "platform/HttpRules.h"

#include <gtest/gtest.h>

namespace {

std::string ErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const platform::Exception& E) {
        return std::string(E.ClassName()) + ": " + E.Message();
    }
    return {};
}

TEST(HttpRulesTest, ARedirectResolvesItsLocationAndTurnsAPostIntoAGetOnlyFor301To303) {
    struct TCase {
        int Status;
        const char* Location;
        const char* Url;
        const char* Method;
        bool KeepsBody;
    };
    const TCase cases[] = {
        {301, "/next?u=http://x", "http://h:81/next?u=http://x", "GET", false},
        {302, "?y", "http://h:81/a/b?y", "GET", false},
        {303, "c", "http://h:81/a/c", "GET", false},
        {307, "../c", "http://h:81/c", "POST", true},
        {308, "https://other/x", "https://other/x", "POST", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Status);
        platform::THttpRequest hop;
        hop.Method = "POST";
        hop.Url = "http://h:81/a/b?q";
        hop.Body = "{}";
        platform::FollowRedirect(hop, c.Status, c.Location, false, 0);
        EXPECT_EQ(hop.Url, c.Url);
        EXPECT_EQ(hop.Method, c.Method);
        EXPECT_EQ(hop.Body, c.KeepsBody ? "{}" : "");
    }
}

TEST(HttpRulesTest, ARedirectIsRefusedBeyondTheLimitOutsideHttpAndFromTlsToClearText) {
    struct TCase {
        const char* Url;
        const char* Location;
        bool StartedSecure;
        int Redirects;
        const char* Error;
    };
    const TCase cases[] = {
        {"http://h/", "/x", false, platform::KMaxRedirects - 1, ""},
        {"http://h/", "/x", false, platform::KMaxRedirects, "EHttpError: More than 10 redirects: http://h/"},
        {"http://h/", "ftp://h/x", false, 0,
         "EHttpError: A redirect does not lead to an http or https address"},
        {"http://h/", "http:x", false, 0, "EHttpError: A redirect does not lead to an http or https address"},
        {"http://h/", "http:///x", false, 0,
         "EHttpError: A redirect does not lead to an http or https address"},
        {"https://h/", "http://h/x", true, 0, "EHttpError: A request begun over TLS is not redirected"},
        {"https://h/", "//other/x", true, 0, ""},
        {"https://h/", "HTTPS://other/x", true, 0, ""},
        // A request that began in clear text may move to TLS and not back.
        {"http://h/", "https://h/x", false, 0, ""},
        {"https://h/", "http://h/x", false, 0, ""},
        {"https://h/", "http://h/x", true, 1, "EHttpError: A request begun over TLS is not redirected"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Url) + " -> " + c.Location);
        platform::THttpRequest hop;
        hop.Url = c.Url;
        const std::string error =
            ErrorOf([&] { platform::FollowRedirect(hop, 302, c.Location, c.StartedSecure, c.Redirects); });
        EXPECT_TRUE(error.starts_with(c.Error) && (error.empty() == (c.Error[0] == 0))) << error;
        EXPECT_EQ(hop.Url == c.Url, !error.empty());
    }
    EXPECT_TRUE(platform::IsRedirectStatus(308));
    for (const int status : {300, 304, 305, 306, 200})
        EXPECT_FALSE(platform::IsRedirectStatus(status)) << status;
}

TEST(HttpRulesTest, TheTimeLeftEndsInATimeoutOnceTheDeadlinePassed) {
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::MillisecondsLeft(now + std::chrono::hours(1), "u", 5000), 5000u);
    const std::uint32_t left = platform::MillisecondsLeft(now + std::chrono::seconds(10), "u");
    EXPECT_GT(left, 9000u);
    EXPECT_LE(left, 10000u);
    EXPECT_EQ(ErrorOf([&] { platform::MillisecondsLeft(now, "http://h/x"); }),
              "EHttpTimeoutError: The request's deadline passed: http://h/x");
}

TEST(HttpRulesTest, OffersTls13BesideTls12WhereTheSystemHasItAndNothingOlder) {
    using platform::TTlsOffer;
    struct TCase {
        bool Takes13;
        bool Takes12;
        TTlsOffer Offer;
        int Tries;
    };
    const TCase cases[] = {
        {true, true, TTlsOffer::Tls12And13, 1},
        {false, true, TTlsOffer::Tls12, 2},
        {false, false, TTlsOffer::None, 2},
    };
    for (const TCase& c : cases) {
        int tries = 0;
        const TTlsOffer offer = platform::OfferTlsVersions([&](TTlsOffer ATried) {
            ++tries;
            return ATried == TTlsOffer::Tls12And13 ? c.Takes13 : c.Takes12;
        });
        EXPECT_EQ(offer, c.Offer);
        EXPECT_EQ(tries, c.Tries);
    }
}

} // namespace
