// The HTTP client and the web-service operations against real servers on loopback: the
// stand-in web services (plain and HTTPS) and tinyproxy with basic authentication, all
// stood up by http.sh, which hands their addresses over in the environment. The stand-in
// tells what reached it (/standin/requests), so the tests check the server's side too.
#include "platform/Http.h"
#include "TestSupport.h"
#include "Vanteo.Controllers.Config.h"
#include "Vanteo.Json.JsonContracts.h"
#include "Vanteo.Utils.Catalogue.h"
#include "Vanteo.Utils.Crypt.h"
#include "Vanteo.Utils.Http.h"
#include "Vanteo.Utils.VersionInfo.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/TestBuild.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>

using namespace Vanteo;
using TJson = nlohmann::json;

namespace {

std::string Env(const char* AName) {
    const char* value = std::getenv(AName);
    return value ? value : "";
}

// What http.sh stood up.
struct TWorld {
    std::string StandIn = Env("VANTEO_TEST_STANDIN");
    std::string SlowServer = Env("VANTEO_TEST_SLOW_SERVER");
    // The same on [::1]; empty where the system has no IPv6.
    std::string SlowServerIpv6 = Env("VANTEO_TEST_SLOW_SERVER_IPV6");
    // Raw listeners of the slow server, "127.0.0.1:<port>" (slow_server.py).
    std::string TlsTrickle = Env("VANTEO_TEST_TLS_TRICKLE");
    std::string TlsStall = Env("VANTEO_TEST_TLS_STALL");
    std::string HttpTrickle = Env("VANTEO_TEST_HTTP_TRICKLE");
    std::string ProxyStall = Env("VANTEO_TEST_PROXY_STALL");
    std::string ProxyTrickle = Env("VANTEO_TEST_PROXY_TRICKLE");
    std::string StandInTls = Env("VANTEO_TEST_STANDIN_TLS");
    std::string TlsPort = Env("VANTEO_TEST_STANDIN_TLS_PORT");
    std::string CaFile = Env("VANTEO_TEST_CA");
    std::string ProxyHost = Env("VANTEO_TEST_PROXY_HOST");
    int ProxyPort = std::atoi(Env("VANTEO_TEST_PROXY_PORT").c_str());
    std::string ProxyUser = Env("VANTEO_TEST_PROXY_USER");
    std::string ProxyPassword = Env("VANTEO_TEST_PROXY_PASSWORD");
};

const TWorld& World() {
    static const TWorld world;
    return world;
}

// The plain stand-in by the name "localhost": Wine's WinHTTP takes a server with the same
// name as the proxy for the proxy itself, so requests through the proxy name it this way.
std::string StandInByName() {
    const std::string url = World().StandIn;
    const std::size_t host = url.find("127.0.0.1");
    return host == std::string::npos ? url : url.substr(0, host) + "localhost" + url.substr(host + 9);
}

// An address where nothing listens.
const std::string KRefused = "http://127.0.0.1:1";

std::string Get(const std::string& AUrl) {
    platform::THttpRequest request;
    request.Url = AUrl;
    return platform::HttpRequest(request).Body;
}

// The requests the stand-in received after the one with id AAfter (the first page of them).
TJson RequestsAfter(std::int64_t AAfter) {
    return TJson::parse(Get(World().StandIn + "/standin/requests?after=" + std::to_string(AAfter)));
}

// The id of the newest of a history of the stand-in ("requests" or "reports"); 0 when it is empty.
std::int64_t NewestId(const std::string& AHistory) {
    const TJson newest = TJson::parse(Get(World().StandIn + "/standin/" + AHistory + "?last=1"));
    return newest.empty() ? 0 : newest.back()["id"].get<std::int64_t>();
}

std::int64_t LastRequestId() {
    return NewestId("requests");
}

// The one request received since AAfter.
TJson OnlyRequestAfter(std::int64_t AAfter) {
    const TJson requests = RequestsAfter(AAfter);
    EXPECT_EQ(requests.size(), 1u) << requests.dump();
    return requests.empty() ? TJson{{"method", ""}, {"target", ""}, {"headers", TJson::array()}, {"body", ""}}
                            : requests.back();
}

// The values of a header of a recorded request, the name compared without regard to case.
std::vector<std::string> HeaderValues(const TJson& ARequest, const std::string& AName) {
    std::vector<std::string> values;
    for (const TJson& header : ARequest["headers"])
        if (platform::SameText(header[0].get<std::string>(), AName))
            values.push_back(header[1].get<std::string>());
    return values;
}

std::string Header(const TJson& ARequest, const std::string& AName) {
    const auto values = HeaderValues(ARequest, AName);
    return values.empty() ? "" : values.front();
}

// The reports the stand-in stored after the one with id AAfter (the first page of them).
TJson ReportsAfter(std::int64_t AAfter) {
    return TJson::parse(Get(World().StandIn + "/standin/reports?after=" + std::to_string(AAfter)));
}

// A company record with every member of the monitoring payload, as the monitor sends it.
class TCompanyJson : public TJsonContractBase {
public:
    void DescribeFields(TJsonFields& AFields) override {
        AFields.push_back({"FId", "empresaId", &Id});
        AFields.push_back(
            {"FUltimaAtualizacaoDados", "data_horario_ultima_atualizacao_dados", &UltimaAtualizacao});
        const char* const texts1[] = {
            "razao_social",  "cnpj",        "ie",           "cidade",       "uf",
            "matriz_filial", "cnpj_matriz", "versao_tkwin", "versao_tksoa", "versao_layout_nfe",
            "versao_tkcda"};
        for (std::size_t i = 0; i < std::size(texts1); ++i)
            AFields.push_back({"FText" + std::to_string(i), texts1[i], &Texts[i]});
        AFields.push_back({"FVencimentoIBPT", "data_vencimento_ibpt", &VencimentoIBPT});
        AFields.push_back({"FVencimentoTKWIN", "data_vencimento_tkwin", &VencimentoTKWIN});
        const char* const texts2[] = {"versao_ibpt",      "versao_datawell", "versao_fetchwell",
                                      "versao_watchwell", "versao_renewell", "versao_renewguard",
                                      "versao_steerwell"};
        for (std::size_t i = 0; i < std::size(texts2); ++i)
            AFields.push_back({"FText" + std::to_string(11 + i), texts2[i], &Texts[11 + i]});
    }

    std::int32_t Id = 0;
    platform::TDateTime UltimaAtualizacao;
    platform::TDateTime VencimentoIBPT;
    platform::TDateTime VencimentoTKWIN;
    // razao_social, cnpj, ... in member order.
    std::string Texts[18];
};

std::unique_ptr<TCompanyJson> Company(std::int32_t AId, const std::string& ACidade) {
    auto company = std::make_unique<TCompanyJson>();
    company->Id = AId;
    company->UltimaAtualizacao = {2024, 5, 6, 13, 45, 12, 123};
    company->Texts[0] = "Posto \"Ação\" / Ltda";
    company->Texts[1] = "12345678000190";
    company->Texts[3] = ACidade;
    company->Texts[18 - 1] = "9.0.3";
    return company;
}

TJsonObjectList<TCompanyJson> Companies(int ACount) {
    TJsonObjectList<TCompanyJson> list;
    for (int i = 0; i < ACount; ++i)
        list.Add(Company(i + 1, i % 2 ? "São Paulo" : "Curitiba"));
    return list;
}

template <typename F> double SecondsOf(F AAction) {
    const auto start = std::chrono::steady_clock::now();
    AAction();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The class name and message of the error AAction raises; empty when it raises none.
template <typename F> std::string ErrorOf(F AAction) {
    try {
        AAction();
    } catch (const platform::Exception& E) {
        return std::string(E.ClassName()) + ": " + E.Message();
    }
    return {};
}

// The program in a folder of its own, with a Vanteo.ini the test writes; the Debug addresses
// point at the stand-in.
class WebServicesTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetExecutablePathOverride(FFolder / "bin/Watchwell.exe");
        SetBaseUrlOverride(TEnvironment::Debug, World().StandIn, World().StandIn);
        WriteIni(false, World().ProxyHost, World().ProxyPort, World().ProxyUser, World().ProxyPassword);
    }
    void TearDown() override {
        SetBaseUrlOverride(TEnvironment::Debug, "", "");
        SetHttpLimitsOverride(std::nullopt);
        platform::SetExecutablePathOverride("");
        TConfigController::ReleaseInstance();
    }

    void WriteIni(bool AActive, const std::string& AHost, int APort, const std::string& AUser,
                  const std::string& APassword) {
        testsupport::WriteFile(
            FFolder / "bin/Vanteo.ini",
            "[GENERAL]\r\nEnvironment=0\r\n[PROXY]\r\nActive=" + std::string(AActive ? "1" : "0") +
                "\r\nHost=" + AHost + "\r\nPort=" + std::to_string(APort) + "\r\nUsername=" + AUser +
                "\r\nPassword=" + Scramble(APassword) + "\r\n");
    }

    testsupport::TTempFolder FFolder;
};

} // namespace

// ---- The facility --------------------------------------------------------------------------

TEST_F(WebServicesTest, FollowsARedirectWithTheCookiesItGotForThatRequestOnly) {
    const std::int64_t before = LastRequestId();
    platform::THttpRequest request;
    request.Method = "POST";
    request.Url = World().StandIn + "/standin/redirect?status=307&to=/standin/echo";
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = R"({"a":1})";
    EXPECT_EQ(platform::HttpRequest(request).Body, R"({"ok":true})");

    const TJson requests = RequestsAfter(before);
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    const std::string cookie = "standin=" + std::to_string(requests[0]["id"].get<std::int64_t>());
    EXPECT_EQ(requests[1]["target"], "/standin/echo");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["body"], R"({"a":1})");
    EXPECT_EQ(Header(requests[1], "Cookie"), cookie);

    // A new request starts without them.
    const std::int64_t second = LastRequestId();
    Get(World().StandIn + "/standin/echo");
    EXPECT_EQ(HeaderValues(OnlyRequestAfter(second), "Cookie").size(), 0u);
}

TEST_F(WebServicesTest, ARequestEndsAtItsDeadlineWhenTheServerNeverAnswers) {
    platform::THttpRequest request;
    request.Url = World().StandIn + "/standin/silent";
    request.Limits.RequestTimeout = 1500;
    std::string error;
    const double seconds = SecondsOf([&] { error = ErrorOf([&] { platform::HttpRequest(request); }); });
    EXPECT_TRUE(error.starts_with("EHttpTimeoutError: ")) << error;
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 6.0);
}

// What a request may run past its deadline (the README states it; on loopback a request ends
// some milliseconds after it, in both builds).
constexpr double KDeadlineSlack = 1.0;

TEST_F(WebServicesTest, TheDeadlineBoundsEveryRedirectAndTheBody) {
    struct TCase {
        std::string Path;
        std::uint32_t Deadline;
    };
    const TCase cases[] = {
        // Ten redirects, each answered after 0.7 s: each alone is well within the deadline.
        {"/chain/10/700", 2000},
        {"/chain/3/900", 1000},
        // A redirect, then a server that never answers.
        {"/then-silent", 1500},
        // A body that never ends, one byte at a time.
        {"/trickle", 1500},
    };
    for (const char* method : {"GET", "POST"})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(method) + " " + c.Path);
            platform::THttpRequest request;
            request.Method = method;
            request.Url = World().SlowServer + c.Path;
            request.Limits.RequestTimeout = c.Deadline;
            std::string error;
            const double seconds =
                SecondsOf([&] { error = ErrorOf([&] { platform::HttpRequest(request); }); });
            EXPECT_TRUE(error.starts_with("EHttpTimeoutError: ")) << error;
            EXPECT_GE(seconds, c.Deadline / 1000.0 - 0.05);
            EXPECT_LE(seconds, c.Deadline / 1000.0 + KDeadlineSlack);
        }
}

TEST_F(WebServicesTest, AChainOfRedirectsWithinTheDeadlineEndsAtItsTarget) {
    platform::THttpRequest request;
    request.Url = World().SlowServer + "/chain/5/100";
    request.Limits.RequestTimeout = 3000;
    const platform::THttpResponse response = platform::HttpRequest(request);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, "end");
    // More redirects than the client follows.
    request.Url = World().SlowServer + "/chain/20/0";
    EXPECT_TRUE(ErrorOf([&] { platform::HttpRequest(request); }).starts_with("EHttp"));
}

namespace {

// "127.0.0.1:<port>" as a proxy.
platform::THttpProxy ProxyAt(const std::string& AAddress) {
    const std::size_t colon = AAddress.rfind(':');
    return {AAddress.substr(0, colon), std::atoi(AAddress.substr(colon + 1).c_str()), "", ""};
}

// The port of "<host>:<port>" or of an address that ends with one.
std::string PortOf(const std::string& AAddress) {
    return AAddress.substr(AAddress.rfind(':') + 1);
}

} // namespace

TEST_F(WebServicesTest, TheDeadlineBoundsEveryPhaseBeforeTheAnswer) {
    struct TCase {
        std::string Name;
        std::string Url;
        std::size_t BodySize;
        std::string Proxy;
    };
    const TCase cases[] = {
        {"a body the server reads slowly", World().SlowServer + "/slow-read", 32 << 20, ""},
        // Sending takes most of the deadline; the answer would come long after it.
        {"a body read within the deadline, then an answer that waits",
         World().SlowServer + "/slow-read?ms=1500&then=5000", 32 << 20, ""},
        {"a TLS handshake that stops in the middle", "https://localhost:" + PortOf(World().TlsStall) + "/", 0,
         ""},
        {"a TLS handshake that trickles", "https://localhost:" + PortOf(World().TlsTrickle) + "/", 0, ""},
        {"an answer that trickles from its status line", "http://" + World().HttpTrickle + "/standin/echo", 0,
         ""},
        {"a proxy that never answers its CONNECT", World().StandInTls + "/standin/echo", 0,
         World().ProxyStall},
        {"a proxy that trickles its answer to CONNECT", World().StandInTls + "/standin/echo", 0,
         World().ProxyTrickle},
    };
    const std::uint32_t deadline = 2000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::THttpRequest request;
        request.Url = c.Url;
        request.Limits.RequestTimeout = deadline;
        if (c.BodySize > 0) {
            request.Method = "POST";
            request.Body.assign(c.BodySize, 'x');
        }
        if (!c.Proxy.empty())
            request.Proxy = ProxyAt(c.Proxy);
        std::string error;
        const double seconds = SecondsOf([&] { error = ErrorOf([&] { platform::HttpRequest(request); }); });
        EXPECT_TRUE(error.starts_with("EHttpTimeoutError: ")) << error;
        EXPECT_GE(seconds, deadline / 1000.0 - 0.05);
        EXPECT_LE(seconds, deadline / 1000.0 + KDeadlineSlack);
    }
}

namespace {

// AText percent-encoded for a query parameter.
std::string QueryParameter(const std::string& AText) {
    std::string encoded;
    for (const unsigned char c : AText) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            encoded += static_cast<char>(c);
        else
            encoded += platform::Format("%%%.2X", {c});
    }
    return encoded;
}

} // namespace

TEST_F(WebServicesTest, ARedirectLeadsWhereItsLocationResolves) {
    // The slow server answers /r/...?to=<reference> with that Location, and any other path
    // with the target that reached it.
    struct TCase {
        std::string Start;
        std::string Location;
        std::string Reached;
    };
    const std::string ipv4 = World().SlowServer, ipv6 = World().SlowServerIpv6;
    std::vector<TCase> cases = {
        {ipv4, "/show/next?u=http://x", "/show/next?u=http://x"},
        {ipv4, "?page=2", "/r/a/b?page=2"},
        {ipv4, "../c/./d/../e", "/r/c/e"},
        {ipv4, "c?x=1#part", "/r/a/c?x=1"},
        {ipv4, "//127.0.0.1:" + PortOf(ipv4) + "/show/other?u=//x", "/show/other?u=//x"},
    };
    if (!ipv6.empty()) {
        cases.push_back({ipv6, "/show/v6?u=http://x/", "/show/v6?u=http://x/"});
        cases.push_back({ipv6, "../v6", "/r/v6"});
        cases.push_back({ipv4, ipv6 + "/show/to-v6", "/show/to-v6"});
    }
    for (const char* method : {"GET", "POST"})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(method) + " " + c.Start + " -> " + c.Location);
            platform::THttpRequest request;
            request.Method = method;
            request.Url = c.Start + "/r/a/b?to=" + QueryParameter(c.Location);
            std::string body;
            EXPECT_EQ(ErrorOf([&] { body = platform::HttpRequest(request).Body; }), "");
            EXPECT_EQ(body, c.Reached);
        }
}

TEST_F(WebServicesTest, AFailureInsideTheTransportsCallbackEndsOnlyThatRequest) {
    platform::SetHttpNotificationProbe([] { throw std::runtime_error("the probe failed"); });
    platform::THttpRequest request;
    request.Url = World().StandIn + "/standin/echo";
    request.Limits.RequestTimeout = 10000;
    std::string error;
    const double seconds = SecondsOf([&] { error = ErrorOf([&] { platform::HttpRequest(request); }); });
    platform::SetHttpNotificationProbe({});
    if (!platform::KTestBuild)
        GTEST_SKIP() << "a product build has no probe";
    EXPECT_TRUE(error.starts_with("EHttpError: The HTTP client failed while handling the transfer")) << error;
    EXPECT_LT(seconds, 3.0);
    // The process goes on, and so do later requests.
    EXPECT_EQ(Get(World().StandIn + "/standin/echo"), R"({"ok":true})");
}

TEST_F(WebServicesTest, AResponseBodyOverTheCapIsAnError) {
    struct TCase {
        std::string Query;
        std::size_t Cap;
        bool Accepted;
    };
    const TCase cases[] = {
        {"bytes=2000", 2000, true},
        {"bytes=2001", 2000, false},
        {"bytes=300000&chunked=1", 300000, true},
        {"bytes=300001&chunked=1", 300000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Query);
        platform::THttpRequest request;
        request.Url = World().StandIn + "/standin/big?" + c.Query;
        request.Limits.MaxResponseSize = c.Cap;
        std::string body;
        const std::string error = ErrorOf([&] { body = platform::HttpRequest(request).Body; });
        if (c.Accepted) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(body.size(), c.Cap);
        } else {
            EXPECT_TRUE(error.starts_with("EHttpResponseTooLargeError: ")) << error;
        }
    }
}

TEST_F(WebServicesTest, FailuresAreRaisedByKind) {
    struct TCase {
        std::string Url;
        std::string Error;
    };
    const TCase cases[] = {
        {KRefused + "/", "EHttpConnectError: "},
        {"http://host.invalid/", "EHttpConnectError: "},
        {World().StandIn + "/standin/status/404", "EHttpStatusError: HTTP/1.1 404 Not Found"},
        {World().StandIn + "/standin/status/500", "EHttpStatusError: HTTP/1.1 500 Internal Server Error"},
        {World().StandIn + "/standin/redirect?to=/standin/status/503",
         "EHttpStatusError: HTTP/1.1 503 Service Unavailable"},
        {"ftp://127.0.0.1/x", "EHttpError: "},
        {"no address", "EHttpError: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        const std::string error = ErrorOf([&] { Get(c.Url); });
        EXPECT_TRUE(error.starts_with(c.Error)) << error;
    }
    try {
        Get(World().StandIn + "/standin/status/404");
    } catch (const platform::EHttpStatusError& E) {
        EXPECT_EQ(E.StatusCode(), 404);
        EXPECT_EQ(E.Body(), R"({"status":404})");
    }
}

TEST_F(WebServicesTest, ACertificateTheClientDoesNotTrustIsRefused) {
    const std::string error = ErrorOf([] { Get(World().StandInTls + "/standin/echo"); });
    EXPECT_TRUE(error.starts_with("EHttpTlsError: ")) << error;
    // Refused in the handshake, not for want of a TLS version to offer.
    EXPECT_EQ(error.find("cannot offer"), std::string::npos) << error;
}

TEST_F(WebServicesTest, ATrustedCertificateIsAcceptedOnlyForItsHostName) {
    if (!platform::SetHttpTestTrustAnchors(World().CaFile))
        GTEST_SKIP() << "this build's HTTP client takes its trust from the system only";
    std::string body;
    const std::string accepted = ErrorOf([&] { body = Get(World().StandInTls + "/standin/echo"); });
    const std::string otherName =
        ErrorOf([] { Get("https://127.0.0.1:" + World().TlsPort + "/standin/echo"); });
    const std::string toClearText = ErrorOf(
        [] { Get(World().StandInTls + "/standin/redirect?to=" + World().StandIn + "/standin/echo"); });
    platform::SetHttpTestTrustAnchors("");
    EXPECT_EQ(accepted, "");
    EXPECT_EQ(body, R"({"ok":true})");
    EXPECT_TRUE(otherName.starts_with("EHttpTlsError: ")) << otherName;
    EXPECT_TRUE(toClearText.starts_with("EHttpError: ")) << toClearText;
}

// ---- PostJson ------------------------------------------------------------------------------

TEST_F(WebServicesTest, PostJsonSendsTheContractsBytesWithTheMonitoringHeaders) {
    const TJsonObjectList<TCompanyJson> companies = Companies(3);
    const std::int64_t before = LastRequestId();
    const std::int64_t reports = NewestId("reports");

    const TPostJsonResult result = PostJson(MonitoringUrl(TEnvironment::Debug), companies);
    EXPECT_TRUE(result.Delivered);
    EXPECT_EQ(result.StatusCode, 200);
    EXPECT_EQ(TJson::parse(result.Text)["companies"], 3);

    const TJson request = OnlyRequestAfter(before);
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/api/Monitoramento/Empresas");
    EXPECT_EQ(request["body"], companies.ToJson());
    EXPECT_EQ(Header(request, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(Header(request, "Content-Encoding"), "utf-8");
    EXPECT_EQ(Header(request, "Accept"), "application/json");
    EXPECT_EQ(Header(request, "User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(Header(request, "Content-Length"), std::to_string(companies.ToJson().size()));
    for (const char* absent : {"Cookie", "Authorization", "Proxy-Authorization", "Via", "Expect"})
        EXPECT_EQ(HeaderValues(request, absent).size(), 0u) << absent;

    const TJson stored = ReportsAfter(reports);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored.back()["companies"].size(), 3u);
    EXPECT_EQ(stored.back()["companies"][1]["cidade"], "São Paulo");
    EXPECT_EQ(stored.back()["companies"][2]["razao_social"], "Posto \"Ação\" / Ltda");
}

TEST_F(WebServicesTest, PostJsonTellsAFailureAndRaisesNothing) {
    SetHttpLimitsOverride(platform::THttpLimits{2000, 1500, 1024 * 1024});
    const TJsonObjectList<TCompanyJson> companies = Companies(1);
    struct TCase {
        std::string Url;
        std::string Text;
        int StatusCode;
    };
    const TCase cases[] = {
        {KRefused + "/api/Monitoramento/Empresas", "Error on request: EHttpConnectError - ", 0},
        {World().StandIn + "/standin/status/400",
         "Error on request: EHttpStatusError - HTTP/1.1 400 Bad Request", 400},
        {World().StandIn + "/standin/silent", "Error on request: EHttpTimeoutError - ", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        TPostJsonResult result;
        const double seconds = SecondsOf([&] { result = PostJson(c.Url, companies); });
        EXPECT_TRUE(result.Text.starts_with(c.Text)) << result.Text;
        EXPECT_FALSE(result.Delivered);
        EXPECT_EQ(result.StatusCode, c.StatusCode);
        EXPECT_LT(seconds, 6.0);
    }
    // The monitoring service's own refusal of a bad upload.
    TCompanyJson notAList;
    const TPostJsonResult refused = PostJson(MonitoringUrl(TEnvironment::Debug), notAList);
    EXPECT_EQ(refused.Text, "Error on request: EHttpStatusError - HTTP/1.1 400 Bad Request");
    EXPECT_EQ(refused.StatusCode, 400);
}

TEST_F(WebServicesTest, PostJsonNeverGoesThroughTheProxy) {
    // Active, but refusing every connection: a request through it could not arrive.
    WriteIni(true, "127.0.0.1", 1, World().ProxyUser, World().ProxyPassword);
    const std::int64_t before = LastRequestId();
    EXPECT_TRUE(PostJson(MonitoringUrl(TEnvironment::Debug), Companies(0)).Delivered);
    EXPECT_EQ(HeaderValues(OnlyRequestAfter(before), "Via").size(), 0u);
}

// ---- HttpGet -------------------------------------------------------------------------------

TEST_F(WebServicesTest, HttpGetGoesDirectWhenTheProxyIsNotActive) {
    WriteIni(false, "127.0.0.1", 1, "", "");
    const std::int64_t before = LastRequestId();
    EXPECT_EQ(HttpGet(World().StandIn + "/standin/echo"), R"({"ok":true})");
    const TJson request = OnlyRequestAfter(before);
    EXPECT_EQ(HeaderValues(request, "Via").size(), 0u);
    // The library's defaults: the system sets no header of its own.
    EXPECT_EQ(HeaderValues(request, "Content-Encoding").size(), 0u);
}

TEST_F(WebServicesTest, HttpGetGoesThroughTheActiveProxyWithBasicAuthentication) {
    WriteIni(true, World().ProxyHost, World().ProxyPort, World().ProxyUser, World().ProxyPassword);
    const std::int64_t before = LastRequestId();
    EXPECT_EQ(HttpGet(StandInByName() + "/standin/echo"), R"({"ok":true})");
    const std::string via = Header(OnlyRequestAfter(before), "Via");
    EXPECT_NE(via.find("tinyproxy"), std::string::npos) << via;
}

TEST_F(WebServicesTest, HttpGetRaisesTheProxysRefusalOfWrongCredentials) {
    struct TCase {
        std::string User;
        std::string Password;
    };
    const TCase cases[] = {{World().ProxyUser, World().ProxyPassword + "x"}, {"", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.User + ":" + c.Password);
        WriteIni(true, World().ProxyHost, World().ProxyPort, c.User, c.Password);
        const std::int64_t before = LastRequestId();
        int status = 0;
        try {
            HttpGet(StandInByName() + "/standin/echo");
        } catch (const platform::EHttpStatusError& E) {
            status = E.StatusCode();
        }
        // tinyproxy answers wrong credentials with 401 and missing ones with 407.
        EXPECT_TRUE(status == 407 || status == 401) << status;
        EXPECT_EQ(RequestsAfter(before).size(), 0u);
    }
}

TEST_F(WebServicesTest, HttpGetRaisesEveryFailure) {
    const std::string refused = ErrorOf([] { HttpGet(KRefused + "/api/arquivos/1/1/vanteo"); });
    EXPECT_TRUE(refused.starts_with("EHttpConnectError: ")) << refused;
    const std::string status = ErrorOf([] { HttpGet(World().StandIn + "/standin/status/404"); });
    EXPECT_EQ(status, "EHttpStatusError: HTTP/1.1 404 Not Found");
}

// ---- The update catalogue ------------------------------------------------------------------

namespace {

// Adds catalogue entries and fixed answers to the stand-in (its seed form).
void SeedCatalogue(const TJson& ASeed) {
    platform::THttpRequest request;
    request.Method = "POST";
    request.Url = World().StandIn + "/standin/catalogue";
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = ASeed.dump();
    platform::HttpRequest(request);
}

TJson File(const std::string& ACnpj, const std::string& ACategoria, const std::string& AVersao) {
    return {{"nomearquivo", ACategoria + ".exe"},
            {"versao", AVersao},
            {"categoria", ACategoria},
            {"clientes", {ACnpj}}};
}

// The six versions as dotted texts, Steerwell first.
std::vector<std::string> Versions(const TLastVersionOfPrograms& AVersions) {
    std::vector<std::string> texts;
    for (std::uint64_t version :
         {AVersions.SteerwellVersion, AVersions.FetchwellVersion, AVersions.DatawellVersion,
          AVersions.WatchwellVersion, AVersions.RenewellVersion, AVersions.RenewguardVersion})
        texts.push_back(FormatVersion(version));
    return texts;
}

// A record that already holds something, so that a reading that finds nothing shows.
TLastVersionOfPrograms Stale() {
    return {1, 1, 1, 1, 1, 1};
}

const std::vector<std::string> KZeros(6, "0.0.0.0");

class CatalogueTest : public WebServicesTest {
protected:
    void TearDown() override {
        SetCnpjMatrizSource({});
        SetBaseUrlOverride(TEnvironment::Release, "", "");
        WebServicesTest::TearDown();
    }
    // Update in AEnvironment for the head office ACnpj.
    static std::vector<std::string> UpdateFor(const std::string& ACnpj,
                                              TEnvironment AEnvironment = TEnvironment::Debug) {
        SetCnpjMatrizSource([ACnpj] { return ACnpj; });
        TLastVersionOfPrograms versions = Stale();
        versions.Update(AEnvironment);
        return Versions(versions);
    }
};

} // namespace

TEST_F(CatalogueTest, KeepsTheHighestVersionOfferedPerProgram) {
    const std::string fixed =
        R"({"erro":7,"mensagem":"Aviso","conteudo":{"arquivos":[)"
        R"({"versao":"2.0","categoria":"renewguard"},{"versao":"1.5","categoria":"renewguard"}]}})";
    SeedCatalogue(
        {{"arquivos",
          {File("100", "Watchwell", "9.0.3.0"), File("100", "watchwell", "9.0.5.0"),
           File("101", "watchwell", "9.0.5.0"), File("101", "WATCHWELL", "9.0.3.0"),
           File("102", "steerwell", "7.1"), File("102", "tkwin", "99.0"), File("102", "", "98.0"),
           File("103", "Steerwell", "1"), File("103", "FetchWell", "2"), File("103", "datawell", "3"),
           File("103", "watchwell", "4"), File("103", "renewell", "5"), File("103", "renewguard", "6"),
           File("104", "fetchwell", "1.0"), File("104", "datawell", "x.y"), File("104", "renewell", "2.0"),
           File("105", "fetchwell", ""), File("105", "datawell", "0.0.0.1")}},
         {"respostas", {{{"cnpj", "106"}, {"body", fixed}}}}});
    struct TCase {
        std::string Cnpj;
        std::vector<std::string> Versions;
    };
    const TCase cases[] = {
        // Steerwell, Fetchwell, Datawell, Watchwell, Renewell, Renewguard.
        {"100", {"0.0.0.0", "0.0.0.0", "0.0.0.0", "9.0.5.0", "0.0.0.0", "0.0.0.0"}},
        {"101", {"0.0.0.0", "0.0.0.0", "0.0.0.0", "9.0.5.0", "0.0.0.0", "0.0.0.0"}},
        // Other categories change nothing.
        {"102", {"7.1.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"}},
        {"103", {"1.0.0.0", "2.0.0.0", "3.0.0.0", "4.0.0.0", "5.0.0.0", "6.0.0.0"}},
        // A malformed version ends the reading; what came before stays.
        {"104", {"0.0.0.0", "1.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"}},
        {"105", {"0.0.0.0", "0.0.0.0", "0.0.0.1", "0.0.0.0", "0.0.0.0", "0.0.0.0"}},
        // An error code with content is read like any other answer.
        {"106", {"0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "2.0.0.0"}},
        {"107", KZeros},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Cnpj);
        EXPECT_EQ(UpdateFor(c.Cnpj), c.Versions);
    }
}

TEST_F(CatalogueTest, GivesZerosWhenTheCatalogueCannotBeRead) {
    SeedCatalogue({{"respostas",
                    {{{"cnpj", "200"}, {"body", R"({"erro":0,"mensagem":"ok"})"}},
                     {{"cnpj", "201"}, {"body", R"({"erro":0,"conteudo":null})"}},
                     {{"cnpj", "202"}, {"body", "<html>Manutenção</html>"}},
                     {{"cnpj", "203"}, {"body", R"([{"versao":"1.0","categoria":"watchwell"}])"}},
                     {{"cnpj", "204"},
                      {"status", 500},
                      {"body", R"({"conteudo":{"arquivos":[{"versao":"1.0","categoria":"watchwell"}]}})"}},
                     {{"cnpj", "205"},
                      {"body", R"({"conteudo":{"arquivos":[{"versao":{},"categoria":"watchwell"}]}})"}}}}});
    for (const char* cnpj : {"200", "201", "202", "203", "204", "205"}) {
        SCOPED_TRACE(cnpj);
        EXPECT_EQ(UpdateFor(cnpj), KZeros);
    }
    // The service down.
    SetBaseUrlOverride(TEnvironment::Debug, KRefused, KRefused);
    SeedCatalogue({{"arquivos", {File("206", "watchwell", "1.0")}}});
    EXPECT_EQ(UpdateFor("206"), KZeros);
    // No head office's CNPJ to ask with.
    SetBaseUrlOverride(TEnvironment::Debug, World().StandIn, World().StandIn);
    SetCnpjMatrizSource(
        []() -> std::string { throw platform::Exception("Matriz não encontrada na base de dados x"); });
    TLastVersionOfPrograms versions = Stale();
    versions.Update(TEnvironment::Debug);
    EXPECT_EQ(Versions(versions), KZeros);
}

TEST_F(CatalogueTest, WithoutAConfiguredDatabaseGivesZeros) {
    // The head office is looked up in the default database, and there is none here.
    SetCnpjMatrizSource({});
    TLastVersionOfPrograms versions = Stale();
    versions.Update(TEnvironment::Debug);
    EXPECT_EQ(Versions(versions), KZeros);
}

TEST_F(CatalogueTest, AsksForTheHeadOfficesCatalogueWithTheCnpjAsWritten) {
    struct TCase {
        std::string Cnpj;
        std::string Target;
    };
    const TCase cases[] = {
        {"12345678000190", "/api/arquivos/12345678000190/1/vanteo"},
        {"", "/api/arquivos//1/vanteo"},
        {"12.345.678/0001-90", "/api/arquivos/12.345.678/0001-90/1/vanteo"},
        {"1?x=2#y", "/api/arquivos/1%3Fx=2%23y/1/vanteo"},
        {"1 2%3\t\x7F\xC3\xA7", "/api/arquivos/1%202%253%09%7F%C3%A7/1/vanteo"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Cnpj);
        const std::int64_t before = LastRequestId();
        UpdateFor(c.Cnpj);
        const TJson request = OnlyRequestAfter(before);
        EXPECT_EQ(request["method"], "GET");
        EXPECT_EQ(request["target"], c.Target);
    }
}

TEST_F(CatalogueTest, ReadsAPunctuatedCnpjsCatalogueWithVersionsGivenAsNumbers) {
    // The head office's CNPJ as the database writes it, and versions as bare numbers: 9.10
    // is later than 9.9.
    const std::string cnpj = "11.222.333/0001-81";
    SeedCatalogue(
        {{"respostas",
          {{{"cnpj", cnpj},
            {"body", R"({"conteudo":{"arquivos":[{"versao":9.10,"categoria":"watchwell"},)"
                     R"({"versao":9.9,"categoria":"watchwell"},{"versao":3,"categoria":"renewell"}]}})"}}}}});
    EXPECT_EQ(UpdateFor(cnpj),
              (std::vector<std::string>{"0.0.0.0", "0.0.0.0", "0.0.0.0", "9.10.0.0", "3.0.0.0", "0.0.0.0"}));
}

TEST_F(CatalogueTest, ReadsThroughTheActiveProxy) {
    SeedCatalogue({{"arquivos", {File("300", "renewell", "3.2.1")}}});
    SetBaseUrlOverride(TEnvironment::Debug, StandInByName(), StandInByName());
    WriteIni(true, World().ProxyHost, World().ProxyPort, World().ProxyUser, World().ProxyPassword);
    const std::int64_t before = LastRequestId();
    EXPECT_EQ(UpdateFor("300"),
              (std::vector<std::string>{"0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "3.2.1.0", "0.0.0.0"}));
    EXPECT_NE(Header(OnlyRequestAfter(before), "Via").find("tinyproxy"), std::string::npos);
    // With the proxy refusing the credentials, nothing is read.
    WriteIni(true, World().ProxyHost, World().ProxyPort, World().ProxyUser, "wrong");
    EXPECT_EQ(UpdateFor("300"), KZeros);
}

TEST_F(CatalogueTest, ReadsTheReleaseCatalogueOverVerifiedTls) {
    // The HTTPS stand-in shares the plain one's storage.
    SeedCatalogue({{"arquivos", {File("400", "datawell", "5.0")}}});
    SetBaseUrlOverride(TEnvironment::Release, World().StandInTls, World().StandInTls);
    EXPECT_EQ(UpdateFor("400", TEnvironment::Release), KZeros);
    if (!platform::SetHttpTestTrustAnchors(World().CaFile))
        GTEST_SKIP() << "this build's HTTP client takes its trust from the system only";
    const std::vector<std::string> trusted = UpdateFor("400", TEnvironment::Release);
    platform::SetHttpTestTrustAnchors("");
    EXPECT_EQ(trusted,
              (std::vector<std::string>{"0.0.0.0", "0.0.0.0", "5.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"}));
}

// ---- The stand-in's own checks --------------------------------------------------------------

TEST_F(WebServicesTest, TheStandInStoresAValidUploadAndRefusesABadOneStoringNothing) {
    const std::string company = Companies(1)[0].ToJson();
    const std::string one = R"({"ownsObjects":true,"listHelper":[1],"items":[)" + company + "]}";
    const std::string three = R"({"ownsObjects":true,"listHelper":[3],"items":[)" + company + "," + company +
                              "," + company + ",null]}";
    std::string missing = company;
    missing.erase(missing.find(R"("ie":"",)"), 8);
    std::string swapped = company;
    swapped.replace(swapped.find(R"("ie")"), 4, R"("IE")");
    std::string wrongKind = company;
    wrongKind.replace(wrongKind.find(R"("empresaId":1)"), 13, R"("empresaId":"1")");
    std::string badDate = company;
    badDate.replace(badDate.find("2024-05-06T13:45:12.123Z"), 24, "2024-05-06 13:45:12");
    auto envelope = [](const std::string& AItem) {
        return R"({"ownsObjects":true,"listHelper":[1],"items":[)" + AItem + "]}";
    };
    struct TCase {
        std::string Body;
        std::string Error;
    };
    const TCase cases[] = {
        {"{", "the body is not JSON"},
        {"[]", "the body is not a JSON object"},
        {R"({"ownsObjects":true,"listHelper":[2],"items":[)" + company + "]}",
         "\"listHelper\" counts 2 but \"items\" holds 1 company objects"},
        {R"({"ownsObjects":true,"listHelper":[1],"items":[)" + company + ",null]}",
         "\"items\" has 2 entries; 1 companies take 1"},
        {R"({"ownsObjects":true,"listHelper":[3],"items":[)" + company + "," + company + "," + company + "]}",
         "\"items\" has 3 entries; 3 companies take 4"},
        {R"({"ownsObjects":false,"listHelper":[0],"items":[]})", "\"ownsObjects\" is not true"},
        {R"({"listHelper":[0],"ownsObjects":true,"items":[]})",
         "the envelope's members are [listHelper, ownsObjects, items], not [ownsObjects, listHelper, items]"},
        {envelope(missing), "items[0] has \"cidade\" where \"ie\" belongs"},
        {envelope(swapped), "items[0] has \"IE\" where \"ie\" belongs"},
        {envelope(wrongKind), "items[0] member \"empresaId\" is not a 32-bit integer"},
        {envelope(badDate), "items[0] member \"data_horario_ultima_atualizacao_dados\" is not a date-time"},
        {envelope(company.substr(0, company.size() - 1) + R"(,"extra":"")" + "}"),
         "items[0] has the member \"extra\" beyond the 22 of a company"},
        {R"({"ownsObjects":true,"ownsObjects":true,"listHelper":[0],"items":[]})",
         "the member \"ownsObjects\" appears twice in one object"},
        {R"({"ownsObjects":true, "listHelper":[0],"items":[]})",
         "the body is not compact (a blank at offset 20)"},
        {"{\"ownsObjects\":true,\"listHelper\":[0],\"items\":[],\"x\":\"\xC3\xA7\"}",
         "the body is not plain ASCII"},
        {std::string(40, '[') + std::string(40, ']'), "the body nests deeper than 16 levels"},
    };
    const std::int64_t stored = NewestId("reports");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body.substr(0, 120));
        platform::THttpRequest request;
        request.Method = "POST";
        request.Url = MonitoringUrl(TEnvironment::Debug);
        request.Headers = {{"Content-Type", "application/json"}};
        request.Body = c.Body;
        int status = 0;
        std::string error;
        try {
            platform::HttpRequest(request);
        } catch (const platform::EHttpStatusError& E) {
            status = E.StatusCode();
            error = TJson::parse(E.Body())["error"].get<std::string>();
        }
        EXPECT_EQ(status, 400);
        EXPECT_TRUE(error.starts_with(c.Error)) << error;
    }
    // An oversized body is refused before it is read.
    platform::THttpRequest huge;
    huge.Method = "POST";
    huge.Url = MonitoringUrl(TEnvironment::Debug);
    huge.Headers = {{"Content-Type", "application/json"}};
    huge.Body =
        R"({"ownsObjects":true,"listHelper":[0],"items":[],"x":")" + std::string(17 << 20, 'a') + "\"}";
    const std::string hugeError = ErrorOf([&] { platform::HttpRequest(huge); });
    EXPECT_TRUE(hugeError.starts_with("EHttpStatusError: HTTP/1.1 413") ||
                hugeError.starts_with("EHttpConnectError"))
        << hugeError;
    EXPECT_EQ(NewestId("reports"), stored);

    for (const std::string& body :
         {one, three, std::string(R"({"ownsObjects":true,"listHelper":[0],"items":[]})")}) {
        platform::THttpRequest request;
        request.Method = "POST";
        request.Url = MonitoringUrl(TEnvironment::Debug);
        request.Headers = {{"Content-Type", "application/json"}};
        request.Body = body;
        EXPECT_EQ(ErrorOf([&] { platform::HttpRequest(request); }), "");
    }
    const TJson reports = ReportsAfter(stored);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0]["companyCount"], 1);
    EXPECT_EQ(reports[1]["companies"].size(), 3u);
    EXPECT_EQ(reports[1]["companies"][0]["empresaId"], 1);
    EXPECT_EQ(reports[2]["companyCount"], 0);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::SetCommandLineArguments(argc, argv);
    if (!GTEST_FLAG_GET(list_tests) &&
        (World().StandIn.empty() || World().StandInTls.empty() || World().ProxyHost.empty())) {
        std::cerr
            << "The servers these tests talk to are missing: run them through tests/integration/http/http.sh "
               "(ctest does).\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
