// The stand-in web services: the maker's monitoring service and update catalogue, as far as
// the suite talks to them, for tests and demonstrations on one machine. A POSIX program
// (cpp-httplib, SQLite); its storage is described in StandInStore.h.
//
//   WebServicesStandIn [--port N] [--bind ADDRESS] [--database FILE] [--seed FILE]...
//                      [--cert PEM --key PEM] [--upload-interval MS] [--page-size N]
//                      [--redirect-base URL]... [--history N]
//
// --port 0 takes any free port. The first line written is "Listening on <base URL>"; SIGTERM
// or SIGINT stops the server cleanly. With --cert and --key it speaks HTTPS only.
//
// The services:
//   POST /api/Monitoramento/Empresas     a monitoring upload: checked (EnvelopeCheck.h) and
//                                        stored; 200 {"status":"ok","report":id,"companies":n}
//                                        or 400 {"error":"<what is wrong>"}, nothing stored
//   GET  /api/arquivos/<cnpj>/1/vanteo   the catalogue of that head office (StandInStore.h); the
//                                        CNPJ as written ("11.222.333/0001-81", its "/" too)
//                                        or percent-encoded
// For tests, under /standin/:
//   POST /standin/catalogue              adds catalogue entries (the seed form of StandInStore.h)
//   GET  /standin/requests               the requests received, as a JSON array, oldest first, a
//                                        page at a time: ?after=<id> those after that one,
//                                        ?limit=<n> at most n of them (100 and at most 100),
//                                        ?last=<n> the newest n of them instead of the first
//   GET  /standin/reports                the stored reports with their companies, paged the
//                                        same way (20 a page and at most 20)
//   GET|POST /standin/echo               200 {"ok":true}
//   GET|POST /standin/redirect?to=<address>&status=<3xx>   a redirect that also sets a cookie;
//                                        only to this server (a path, or its own base address)
//                                        or to a --redirect-base, else 400
//   GET|POST /standin/status/<code>[/<path>]   answers with that status
//   GET  /standin/big?bytes=<n>[&chunked=1]   n bytes of body, at most KMaxBig (else 400),
//                                        made as they are sent
//   GET|POST /standin/silent[?seconds=<n>]   accepts and answers nothing for n seconds (default
//                                        and most 120), then 503; KMaxSilent at a time, more
//                                        get 503 at once, so the other routes keep workers
// Every request that reaches one of these is recorded first; the store keeps the newest
// --history requests and reports (StandInStore.h). The dashboard's pages (Dashboard.h) are
// served at "/"; --upload-interval is the installations' upload interval that tells a silent
// installation (Watchwell's default, 600000), --page-size the count of installations on one
// page of the overview (50).
//
// Bounds: a request body is at most KMaxBody (2 MiB; a larger one is answered 413 from its
// Content-Length before it is read, and a body without a length, chunked, 411), so one upload
// holds at most that and what its parse makes of it; the two routes that change what is
// stored (the upload and /standin/catalogue) take only "Content-Type: application/json" (415
// otherwise), so no web page can post to them with a plain form. A request whose Host header
// does not name this server ("localhost" or an IP address, with its port) is answered 403: a
// web page whose own name was made to resolve to this machine (DNS rebinding) names its own.
#include "Dashboard.h"
#include "EnvelopeCheck.h"
#include "StandInStore.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef VANTEO_WEB_STANDIN_PORT
#define VANTEO_WEB_STANDIN_PORT 18480
#endif

namespace standin {

namespace {

using httplib::Request;
using httplib::Response;

constexpr std::size_t KMaxBody = 2 * 1024 * 1024;
// Workers of the server, and how many of them silent requests may hold at once.
constexpr std::size_t KWorkers = 16;
constexpr int KMaxSilent = 8;
constexpr std::int64_t KMaxSilentSeconds = 120;
// The most /standin/big sends: enough to pass a client's 8 MiB cap.
constexpr std::int64_t KMaxBig = 16 << 20;
// Rows of one page of /standin/requests and of /standin/reports.
constexpr std::size_t KRequestsPage = 100;
constexpr std::size_t KReportsPage = 20;

volatile std::sig_atomic_t GStopSignal = 0;

extern "C" void OnStopSignal(int) {
    GStopSignal = 1;
}

struct TOptions {
    int Port = VANTEO_WEB_STANDIN_PORT;
    std::string Bind = "127.0.0.1";
    std::string Database = "WebServicesStandIn.sqlite3";
    std::string Certificate;
    std::string Key;
    std::vector<std::string> Seeds;
    std::vector<std::string> RedirectBases;
    std::size_t History = KDefaultHistory;
    TDashboardOptions Dashboard;
};

const char* const KUsage =
    "Usage: WebServicesStandIn [--port N] [--bind ADDRESS] [--database FILE] [--seed FILE]... "
    "[--cert PEM --key PEM] [--upload-interval MS] [--page-size N] [--redirect-base URL]... "
    "[--history N]\n";

// A command line that cannot be used: the usage is shown with it.
class EUsage : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::cout << KUsage;
            std::exit(0);
        }
        if (i + 1 >= argc)
            throw EUsage("the option " + name + " needs a value");
        const std::string value = argv[++i];
        if (name == "--port") {
            const std::size_t digits = value.find_first_not_of("0123456789");
            if (value.empty() || value.size() > 5 || digits != std::string::npos || std::stoi(value) > 65535)
                throw EUsage("--port takes a number from 0 to 65535");
            options.Port = std::stoi(value);
        } else if (name == "--bind") {
            options.Bind = value;
        } else if (name == "--database") {
            options.Database = value;
        } else if (name == "--cert") {
            options.Certificate = value;
        } else if (name == "--key") {
            options.Key = value;
        } else if (name == "--upload-interval") {
            if (value.empty() || value.size() > 10 ||
                value.find_first_not_of("0123456789") != std::string::npos || std::stoll(value) == 0)
                throw EUsage("--upload-interval takes a number of milliseconds above 0");
            options.Dashboard.UploadIntervalMs = std::stoll(value);
        } else if (name == "--page-size") {
            if (value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) == 0)
                throw EUsage("--page-size takes a number from 1 to 9999");
            options.Dashboard.PageSize = static_cast<std::size_t>(std::stoi(value));
        } else if (name == "--history") {
            if (value.empty() || value.size() > 7 ||
                value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) == 0)
                throw EUsage("--history takes a number from 1 to 9999999");
            options.History = static_cast<std::size_t>(std::stoi(value));
        } else if (name == "--redirect-base") {
            options.RedirectBases.push_back(value);
        } else if (name == "--seed") {
            options.Seeds.push_back(value);
        } else {
            throw EUsage("unknown option " + name);
        }
    }
    if (options.Certificate.empty() != options.Key.empty())
        throw EUsage("--cert and --key go together");
    return options;
}

std::string ReadWholeFile(const std::string& APath) {
    std::ifstream file(APath, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + APath);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void Answer(Response& AResponse, int AStatus, const TOrderedJson& ABody) {
    AResponse.status = AStatus;
    AResponse.set_content(ABody.dump(-1, ' ', false, TOrderedJson::error_handler_t::replace),
                          "application/json");
}

std::int64_t IntegerParam(const Request& ARequest, const char* AName, std::int64_t ADefault) {
    if (!ARequest.has_param(AName))
        return ADefault;
    try {
        return std::stoll(ARequest.get_param_value(AName));
    } catch (const std::exception&) {
        return ADefault;
    }
}

// The media type of a Content-Type header, without its parameters, in lower case.
std::string MediaType(const Request& ARequest) {
    std::string type = ARequest.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

// False, with the answer given, when a request that changes what is stored is not JSON.
bool TakesJson(const Request& ARequest, Response& AResponse) {
    if (MediaType(ARequest) == "application/json")
        return true;
    Answer(AResponse, 415, {{"error", "the body must come as Content-Type: application/json"}});
    return false;
}

// A path of this server: one "/", then no second one, no backslash and no control character,
// so that no client reads it as another host.
bool IsLocalPath(const std::string& ATarget) {
    return ATarget.starts_with("/") && !ATarget.starts_with("//") &&
           std::none_of(ATarget.begin(), ATarget.end(),
                        [](unsigned char c) { return c == '\\' || c < 0x20 || c == 0x7F; });
}

// A number of at most 18 decimal digits, and nothing else.
bool ParseCount(const std::string& AText, std::int64_t& AValue) {
    if (AText.empty() || AText.size() > 18 || AText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    AValue = std::stoll(AText);
    return true;
}

// The page of a history that ARequest asks for (see the routes above), at most AMost rows;
// false, with the answer given, when a parameter is not a number in its range.
bool PageOf(const Request& ARequest, Response& AResponse, std::size_t AMost, TPage& APage) {
    APage.Limit = AMost;
    APage.Newest = ARequest.has_param("last");
    std::int64_t value = 0;
    for (const char* name : {"after", "limit", "last"}) {
        if (!ARequest.has_param(name))
            continue;
        const bool isCount = name != std::string("after");
        if (!ParseCount(ARequest.get_param_value(name), value) ||
            (isCount && (value < 1 || value > static_cast<std::int64_t>(AMost)))) {
            Answer(
                AResponse, 400,
                {{"error", std::string(name) + (isCount ? " takes a number from 1 to " + std::to_string(AMost)
                                                        : " takes a request or report id")}});
            return false;
        }
        if (isCount)
            APage.Limit = static_cast<std::size_t>(value);
        else
            APage.After = value;
    }
    return true;
}

bool IsIpv4(const std::string& AHost) {
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? AHost.find('.', at) : AHost.size();
        std::int64_t value = 0;
        if (end == std::string::npos || end - at > 3 || !ParseCount(AHost.substr(at, end - at), value) ||
            value > 255)
            return false;
        at = end + 1;
    }
    return true;
}

bool IsIpv6(const std::string& AHost) {
    return std::count(AHost.begin(), AHost.end(), ':') >= 2 &&
           AHost.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

// Whether a Host header names this server: "localhost" or an IP address, with the port it
// listens on (none only where that is the scheme's default). A web page whose own name was
// made to resolve to this machine (DNS rebinding) sends its own name instead.
bool IsOwnHost(const std::string& AHost, int APort, bool ASecure) {
    std::string host = AHost, port;
    const std::size_t close = AHost.starts_with("[") ? AHost.find(']') : std::string::npos;
    const std::size_t colon = close != std::string::npos ? close + 1 : AHost.find(':');
    if (close != std::string::npos)
        host = AHost.substr(1, close - 1);
    else if (colon != std::string::npos)
        host = AHost.substr(0, colon);
    if (colon < AHost.size()) {
        if (AHost[colon] != ':')
            return false;
        port = AHost.substr(colon + 1);
    }
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool named = lower == "localhost" || (close == std::string::npos ? IsIpv4(host) : IsIpv6(host));
    const std::string own = std::to_string(APort);
    return named && (port == own || (port.empty() && own == (ASecure ? "443" : "80")));
}

// Before any route: a Host that is not this server's is refused, and so is a body without a
// length, which the server would read whole, past any bound.
httplib::Server::HandlerResponse Screen(const Request& ARequest, Response& AResponse, int APort,
                                        bool ASecure) {
    if (!IsOwnHost(ARequest.get_header_value("Host"), APort, ASecure)) {
        Answer(
            AResponse, 403,
            {{"error", "the Host header does not name this server: " + ARequest.get_header_value("Host")}});
        return httplib::Server::HandlerResponse::Handled;
    }
    if (ARequest.get_header_value("Transfer-Encoding").empty())
        return httplib::Server::HandlerResponse::Unhandled;
    Answer(AResponse, 411, {{"error", "a body must come with its Content-Length"}});
    AResponse.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
}

class TStandIn {
public:
    TStandIn(TStandInStore& AStore, httplib::Server& AServer, std::string AScheme,
             std::vector<std::string> ARedirectBases)
        : FStore(AStore), FServer(AServer), FScheme(std::move(AScheme)),
          FRedirectBases(std::move(ARedirectBases)) {}

    void AddRoutes() {
        FServer.Post("/api/Monitoramento/Empresas", Recorded(&TStandIn::Monitoring));
        FServer.Get(R"(/api/arquivos/.*)", Recorded(&TStandIn::Catalogue));
        FServer.Post("/standin/catalogue", Recorded(&TStandIn::SeedCatalogue));
        FServer.Get("/standin/requests", [this](const Request& ARequest, Response& AResponse) {
            TPage page;
            if (PageOf(ARequest, AResponse, KRequestsPage, page))
                Answer(AResponse, 200, FStore.Requests(page));
        });
        FServer.Get("/standin/reports", [this](const Request& ARequest, Response& AResponse) {
            TPage page;
            if (PageOf(ARequest, AResponse, KReportsPage, page))
                Answer(AResponse, 200, FStore.Reports(page));
        });
        Both("/standin/echo", Recorded(&TStandIn::Echo));
        Both("/standin/redirect", Recorded(&TStandIn::Redirect));
        // Any path below it too, so that it can stand as a base address ("a service that
        // answers 500").
        Both(R"(/standin/status/(\d+)(/.*)?)", Recorded(&TStandIn::Status));
        FServer.Get("/standin/big", Recorded(&TStandIn::Big));
        Both("/standin/silent", Recorded(&TStandIn::Silent));
        FServer.set_exception_handler([](const Request&, Response& AResponse, std::exception_ptr AError) {
            std::string message = "unknown error";
            try {
                std::rethrow_exception(AError);
            } catch (const std::exception& E) {
                message = E.what();
            } catch (...) {
            }
            Answer(AResponse, 500, {{"error", message}});
        });
    }

    // Lets every silent request go, so that the server's workers can end.
    void ReleaseSilent() {
        {
            std::lock_guard lock(FSilentLock);
            FStopping = true;
        }
        FSilentWake.notify_all();
    }

private:
    using THandler = void (TStandIn::*)(const Request&, Response&, std::int64_t);

    httplib::Server::Handler Recorded(THandler AHandler) {
        return [this, AHandler](const Request& ARequest, Response& AResponse) {
            TRecordedRequest record{
                ARequest.remote_addr, ARequest.method, ARequest.target, {}, ARequest.body};
            for (const auto& [name, value] : ARequest.headers)
                // The server's own notes on the connection are not headers that came.
                if (name != "LOCAL_ADDR" && name != "LOCAL_PORT" && name != "REMOTE_ADDR" &&
                    name != "REMOTE_PORT")
                    record.Headers.emplace_back(name, value);
            const std::int64_t id = FStore.RecordRequest(record);
            (this->*AHandler)(ARequest, AResponse, id);
        };
    }

    void Both(const std::string& APattern, const httplib::Server::Handler& AHandler) {
        FServer.Get(APattern, AHandler);
        FServer.Post(APattern, AHandler);
    }

    void Monitoring(const Request& ARequest, Response& AResponse, std::int64_t ARequestId) {
        if (!TakesJson(ARequest, AResponse))
            return;
        TOrderedJson companies;
        const std::string error = CheckEnvelope(ARequest.body, companies);
        if (!error.empty())
            return Answer(AResponse, 400, {{"error", error}});
        const std::int64_t report =
            FStore.StoreReport(ARequestId, ARequest.remote_addr, ARequest.body, companies);
        Answer(AResponse, 200, {{"status", "ok"}, {"report", report}, {"companies", companies.size()}});
    }

    // Routed on the path as sent: the CNPJ is everything between "/api/arquivos/" and
    // "/1/vanteo", so that its "/" may come as written or encoded.
    void Catalogue(const Request& ARequest, Response& AResponse, std::int64_t) {
        const std::string path = ARequest.target.substr(0, ARequest.target.find('?'));
        const std::string head = "/api/arquivos/", tail = "/1/vanteo";
        if (path.size() < head.size() + tail.size() || !path.starts_with(head) || !path.ends_with(tail))
            return Answer(AResponse, 404, {{"error", "no such catalogue: " + path}});
        const std::string cnpj = path.substr(head.size(), path.size() - head.size() - tail.size());
        const TCatalogueAnswer answer = FStore.CatalogueAnswer(httplib::detail::decode_url(cnpj, false));
        AResponse.status = answer.Status;
        AResponse.set_content(answer.Body, "application/json");
    }

    void SeedCatalogue(const Request& ARequest, Response& AResponse, std::int64_t) {
        if (!TakesJson(ARequest, AResponse))
            return;
        const TOrderedJson seed = TOrderedJson::parse(ARequest.body, nullptr, false);
        if (seed.is_discarded())
            return Answer(AResponse, 400, {{"error", "the body is not JSON"}});
        try {
            Answer(AResponse, 200, {{"added", FStore.Seed(seed)}});
        } catch (const std::runtime_error& E) {
            Answer(AResponse, 400, {{"error", E.what()}});
        }
    }

    void Echo(const Request&, Response& AResponse, std::int64_t) { Answer(AResponse, 200, {{"ok", true}}); }

    // Only to this server or a base it was told of: never a way to send a client elsewhere.
    bool MayRedirectTo(const Request& ARequest, const std::string& ATarget) const {
        if (IsLocalPath(ATarget))
            return true;
        std::vector<std::string> bases = FRedirectBases;
        bases.push_back(FScheme + "://" + ARequest.get_header_value("Host"));
        return std::any_of(bases.begin(), bases.end(), [&](const std::string& ABase) {
            return ATarget.size() > ABase.size() && ATarget.starts_with(ABase) &&
                   IsLocalPath(ATarget.substr(ABase.size()));
        });
    }

    void Redirect(const Request& ARequest, Response& AResponse, std::int64_t ARequestId) {
        const int status = static_cast<int>(IntegerParam(ARequest, "status", 302));
        const std::string target =
            ARequest.has_param("to") ? ARequest.get_param_value("to") : "/standin/echo";
        if (!MayRedirectTo(ARequest, target))
            return Answer(AResponse, 400, {{"error", "a redirect goes only to this server: " + target}});
        AResponse.set_header("Set-Cookie", "standin=" + std::to_string(ARequestId) + "; Path=/");
        AResponse.set_redirect(target, status >= 300 && status <= 399 ? status : 302);
    }

    void Status(const Request& ARequest, Response& AResponse, std::int64_t) {
        const int status = std::stoi(ARequest.matches[1].str());
        Answer(AResponse, status >= 200 && status <= 599 ? status : 500, {{"status", status}});
    }

    // The body is made a piece at a time as it is sent, so a request costs no more memory
    // however large it asks for.
    void Big(const Request& ARequest, Response& AResponse, std::int64_t) {
        const std::int64_t asked = IntegerParam(ARequest, "bytes", 0);
        if (asked < 0 || asked > KMaxBig)
            return Answer(AResponse, 400,
                          {{"error", "bytes takes a number from 0 to " + std::to_string(KMaxBig)}});
        const auto bytes = static_cast<std::size_t>(asked);
        const auto piece = [](std::size_t, std::size_t ALength, httplib::DataSink& ASink) {
            const std::string data(std::min<std::size_t>(64 * 1024, ALength), 'x');
            return ASink.write(data.data(), data.size());
        };
        if (ARequest.get_param_value("chunked") != "1")
            return AResponse.set_content_provider(bytes, "text/plain", piece);
        auto sent = std::make_shared<std::size_t>(0);
        AResponse.set_chunked_content_provider(
            "text/plain", [bytes, sent, piece](std::size_t, httplib::DataSink& ASink) {
                if (*sent == bytes) {
                    ASink.done();
                    return true;
                }
                const std::size_t length = std::min<std::size_t>(64 * 1024, bytes - *sent);
                *sent += length;
                return piece(0, length, ASink);
            });
    }

    // Holds a worker for a bounded time, and only so many at once: the rest of the server
    // goes on answering.
    void Silent(const Request& ARequest, Response& AResponse, std::int64_t) {
        const std::int64_t seconds = std::clamp<std::int64_t>(
            IntegerParam(ARequest, "seconds", KMaxSilentSeconds), 0, KMaxSilentSeconds);
        std::unique_lock lock(FSilentLock);
        if (FSilent >= KMaxSilent)
            return Answer(AResponse, 503, {{"error", "too many silent requests at once"}});
        ++FSilent;
        FSilentWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FStopping; });
        --FSilent;
        Answer(AResponse, 503, {{"error", FStopping ? "the server is stopping" : "the silence ended"}});
    }

    TStandInStore& FStore;
    httplib::Server& FServer;
    const std::string FScheme;
    const std::vector<std::string> FRedirectBases;
    std::mutex FSilentLock;
    std::condition_variable FSilentWake;
    bool FStopping = false;
    int FSilent = 0;
};

int Run(const TOptions& AOptions) {
    TStandInStore store(AOptions.Database, AOptions.History);
    for (const std::string& seed : AOptions.Seeds) {
        const TOrderedJson json = TOrderedJson::parse(ReadWholeFile(seed), nullptr, false);
        if (json.is_discarded())
            throw std::runtime_error("the seed file " + seed + " is not JSON");
        store.Seed(json);
    }
    std::unique_ptr<httplib::Server> server;
    if (AOptions.Certificate.empty())
        server = std::make_unique<httplib::Server>();
    else
        server = std::make_unique<httplib::SSLServer>(AOptions.Certificate.c_str(), AOptions.Key.c_str());
    if (!server->is_valid())
        throw std::runtime_error("the server could not be set up (certificate " + AOptions.Certificate +
                                 ", key " + AOptions.Key + ")");
    server->set_payload_max_length(KMaxBody);
    // Known once bound, before the first request.
    int port = 0;
    const bool secure = !AOptions.Certificate.empty();
    server->set_pre_routing_handler([&port, secure](const Request& ARequest, Response& AResponse) {
        return Screen(ARequest, AResponse, port, secure);
    });
    server->new_task_queue = [] { return new httplib::ThreadPool(KWorkers); };
    TStandIn standIn(store, *server, AOptions.Certificate.empty() ? "http" : "https", AOptions.RedirectBases);
    standIn.AddRoutes();
    AddDashboardRoutes(*server, store, AOptions.Dashboard);

    port = AOptions.Port == 0 ? server->bind_to_any_port(AOptions.Bind)
                              : (server->bind_to_port(AOptions.Bind, AOptions.Port) ? AOptions.Port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + AOptions.Bind + " port " +
                                 std::to_string(AOptions.Port));
    // Before the line that tells a supervisor it may signal us.
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
    std::cout << "Listening on " << (AOptions.Certificate.empty() ? "http" : "https") << "://"
              << AOptions.Bind << ":" << port << std::endl;
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        while (!GStopSignal && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        standIn.ReleaseSilent();
        server->stop();
    });
    const bool listened = server->listen_after_bind();
    ended = true;
    watcher.join();
    std::cout << "Stopped" << std::endl;
    return listened || GStopSignal ? 0 : 1;
}

} // namespace

} // namespace standin

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return standin::Run(standin::ParseOptions(argc, argv));
    } catch (const standin::EUsage& E) {
        std::cerr << "WebServicesStandIn: " << E.what() << "\n" << standin::KUsage;
        return 2;
    } catch (const std::exception& E) {
        std::cerr << "WebServicesStandIn: " << E.what() << "\n";
        return 1;
    }
}
