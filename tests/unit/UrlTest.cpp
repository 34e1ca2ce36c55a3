// Where a redirect's Location leads: RFC 3986's resolution of a reference against the address
// it came from, the one both HTTP clients follow.
#include "platform/Url.h"

#include <gtest/gtest.h>

namespace {

struct TResolveCase {
    const char* Reference;
    const char* Target;
};

void ExpectResolved(const char* ABase, std::initializer_list<TResolveCase> ACases) {
    for (const TResolveCase& c : ACases) {
        SCOPED_TRACE(std::string(ABase) + " + " + c.Reference);
        EXPECT_EQ(platform::ResolveReference(ABase, c.Reference), c.Target);
    }
}

TEST(UrlTest, ResolvesTheStandardsExamples) {
    // RFC 3986, 5.4.1 and 5.4.2.
    ExpectResolved("http://a/b/c/d;p?q", {{"g:h", "g:h"},
                                          {"g", "http://a/b/c/g"},
                                          {"./g", "http://a/b/c/g"},
                                          {"g/", "http://a/b/c/g/"},
                                          {"/g", "http://a/g"},
                                          {"//g", "http://g"},
                                          {"?y", "http://a/b/c/d;p?y"},
                                          {"g?y", "http://a/b/c/g?y"},
                                          {"#s", "http://a/b/c/d;p?q#s"},
                                          {"g?y#s", "http://a/b/c/g?y#s"},
                                          {";x", "http://a/b/c/;x"},
                                          {"g;x?y#s", "http://a/b/c/g;x?y#s"},
                                          {"", "http://a/b/c/d;p?q"},
                                          {".", "http://a/b/c/"},
                                          {"./", "http://a/b/c/"},
                                          {"..", "http://a/b/"},
                                          {"../g", "http://a/b/g"},
                                          {"../..", "http://a/"},
                                          {"../../g", "http://a/g"},
                                          {"../../../../g", "http://a/g"},
                                          {"/./g", "http://a/g"},
                                          {"/../g", "http://a/g"},
                                          {"g.", "http://a/b/c/g."},
                                          {".g", "http://a/b/c/.g"},
                                          {"..g", "http://a/b/c/..g"},
                                          {"./../g", "http://a/b/g"},
                                          {"./g/.", "http://a/b/c/g/"},
                                          {"g/../h", "http://a/b/c/h"},
                                          {"g;x=1/../y", "http://a/b/c/y"},
                                          {"g?y/../x", "http://a/b/c/g?y/../x"},
                                          {"g#s/../x", "http://a/b/c/g#s/../x"},
                                          {"http:g", "http:g"}});
}

TEST(UrlTest, ResolvesWhatServersSendAsLocation) {
    ExpectResolved("http://127.0.0.1:8080/standin/redirect?to=x",
                   {// An address inside the query is not the reference's own.
                    {"/next?u=http://x", "http://127.0.0.1:8080/next?u=http://x"},
                    {"next?u=https://x/y", "http://127.0.0.1:8080/standin/next?u=https://x/y"},
                    {"?page=2", "http://127.0.0.1:8080/standin/redirect?page=2"},
                    {"../a/./b/../c", "http://127.0.0.1:8080/a/c"},
                    {"HTTPS://Other.example/x/../y", "HTTPS://Other.example/y"},
                    {"//other:81", "http://other:81"},
                    {"a b:c", "http://127.0.0.1:8080/standin/a b:c"}});
    // An IPv6 host keeps its brackets; a base without a path gets one.
    ExpectResolved("https://[::1]:8443", {{"/c?d", "https://[::1]:8443/c?d"},
                                          {"c", "https://[::1]:8443/c"},
                                          {"//[fe80::2]/x", "https://[fe80::2]/x"}});
}

TEST(UrlTest, SplitsAnAddressKeepingEmptyPartsApartFromAbsentOnes) {
    const platform::TUriParts parts = platform::SplitUri("https://user@[::1]:8443/a/b?c=d/e?f#g?h");
    EXPECT_EQ(parts.Scheme, "https");
    EXPECT_EQ(parts.Authority, "user@[::1]:8443");
    EXPECT_EQ(parts.Path, "/a/b");
    EXPECT_EQ(parts.Query, "c=d/e?f");
    EXPECT_EQ(parts.Fragment, "g?h");
    for (const char* text : {"http://h/p?#", "http://h/p", "p", "//h", "?q", "#f", ""})
        EXPECT_EQ(platform::JoinUri(platform::SplitUri(text)), text);
    EXPECT_EQ(platform::SplitUri("http://h/p?").Query, "");
    EXPECT_FALSE(platform::SplitUri("http://h/p").Query.has_value());
}

TEST(UrlTest, SplitsAnAuthorityIntoUserHostAndPort) {
    struct TCase {
        const char* Authority;
        std::optional<std::string> UserInfo;
        const char* Host;
        const char* Port;
    };
    const TCase cases[] = {
        {"h", std::nullopt, "h", ""},
        {"127.0.0.1:8080", std::nullopt, "127.0.0.1", "8080"},
        {"[::1]:8443", std::nullopt, "::1", "8443"},
        {"[fe80::1%251]", std::nullopt, "fe80::1%251", ""},
        {"a:b@c@h:", "a:b@c", "h", ""},
        {"@[::1]", "", "::1", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Authority);
        const platform::TAuthority authority = platform::SplitAuthority(c.Authority);
        EXPECT_EQ(authority.UserInfo, c.UserInfo);
        EXPECT_EQ(authority.Host, c.Host);
        EXPECT_EQ(authority.Port, c.Port);
    }
}

TEST(UrlTest, TheRequestTargetIsThePathAndQueryWithoutTheFragment) {
    const TResolveCase cases[] = {
        {"http://h", "/"},
        {"http://h?q", "/?q"},
        {"http://h/a/b?c=http://x#f", "/a/b?c=http://x"},
        {"https://[::1]:8443/#f", "/"},
        {"http://h/a?", "/a?"},
    };
    for (const TResolveCase& c : cases)
        EXPECT_EQ(platform::RequestTarget(c.Reference), c.Target) << c.Reference;
}

} // namespace
