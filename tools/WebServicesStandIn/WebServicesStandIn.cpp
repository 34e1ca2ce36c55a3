// The stand-in web services: the maker's monitoring service and update catalogue, as far as
// the suite talks to them, for tests and demonstrations on one machine. A POSIX program
// (cpp-httplib, SQLite); its storage is described in StandInStore.h.
//
//   WebServicesStandIn [--port N] [--bind ADDRESS] [--database FILE] [--seed FILE]...
//                      [--cert PEM --key PEM] [--upload-interval MS]
//
// --port 0 takes any free port. The first line written is "Listening on <base URL>"; SIGTERM
// or SIGINT stops the server cleanly. With --cert and --key it speaks HTTPS only.
//
// The services:
//   POST /api/Monitoramento/Empresas     a monitoring upload: checked (EnvelopeCheck.h) and
//                                        stored; 200 {"status":"ok","report":id,"companies":n}
//                                        or 400 {"error":"<what is wrong>"}, nothing stored
//   GET  /api/arquivos/<cnpj>/1/vanteo   the catalogue of that head office (StandInStore.h)
// For tests, under /standin/:
//   POST /standin/catalogue              adds catalogue entries (the seed form of StandInStore.h)
//   GET  /standin/requests?after=<id>    the requests received, as JSON
//   GET  /standin/reports?after=<id>     the stored reports with their companies, as JSON
//   GET|POST /standin/echo               200 {"ok":true}
//   GET|POST /standin/redirect?to=<path>&status=<3xx>   a redirect that also sets a cookie
//   GET|POST /standin/status/<code>[/<path>]   answers with that status
//   GET  /standin/big?bytes=<n>[&chunked=1]   n bytes of body
//   GET|POST /standin/silent             accepts and never answers (until the server stops)
// Every request that reaches one of these is recorded first. The dashboard's pages
// (Dashboard.h) are served at "/"; --upload-interval is the installations' upload interval
// that tells a silent installation (Watchwell's default, 600000).
#include "Dashboard.h"
#include "EnvelopeCheck.h"
#include "StandInStore.h"

#include <httplib.h>

#include <atomic>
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

constexpr std::size_t KMaxBody = 16 * 1024 * 1024;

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
    TDashboardOptions Dashboard;
};

const char* const KUsage =
    "Usage: WebServicesStandIn [--port N] [--bind ADDRESS] [--database FILE] [--seed FILE]... "
    "[--cert PEM --key PEM] [--upload-interval MS]\n";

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

class TStandIn {
public:
    TStandIn(TStandInStore& AStore, httplib::Server& AServer) : FStore(AStore), FServer(AServer) {}

    void AddRoutes() {
        FServer.Post("/api/Monitoramento/Empresas", Recorded(&TStandIn::Monitoring));
        FServer.Get(R"(/api/arquivos/.*)", Recorded(&TStandIn::Catalogue));
        FServer.Post("/standin/catalogue", Recorded(&TStandIn::SeedCatalogue));
        FServer.Get("/standin/requests", [this](const Request& ARequest, Response& AResponse) {
            Answer(AResponse, 200, FStore.RequestsAfter(IntegerParam(ARequest, "after", 0)));
        });
        FServer.Get("/standin/reports", [this](const Request& ARequest, Response& AResponse) {
            Answer(AResponse, 200, FStore.ReportsAfter(IntegerParam(ARequest, "after", 0)));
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
        TOrderedJson companies;
        const std::string error = CheckEnvelope(ARequest.body, companies);
        if (!error.empty())
            return Answer(AResponse, 400, {{"error", error}});
        const std::int64_t report =
            FStore.StoreReport(ARequestId, ARequest.remote_addr, ARequest.body, companies);
        Answer(AResponse, 200, {{"status", "ok"}, {"report", report}, {"companies", companies.size()}});
    }

    // Routed on the path as sent: the CNPJ is everything between the fixed parts, so that
    // its "/" (as written, or encoded) stays inside it.
    void Catalogue(const Request& ARequest, Response& AResponse, std::int64_t) {
        static const std::string prefix = "/api/arquivos/", suffix = "/1/vanteo";
        const std::string path = ARequest.target.substr(0, ARequest.target.find('?'));
        if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) ||
            !path.ends_with(suffix))
            return Answer(AResponse, 404, {{"error", "no such catalogue: " + path}});
        const std::string cnpj = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        const TCatalogueAnswer answer = FStore.CatalogueAnswer(httplib::detail::decode_url(cnpj, false));
        AResponse.status = answer.Status;
        AResponse.set_content(answer.Body, "application/json");
    }

    void SeedCatalogue(const Request& ARequest, Response& AResponse, std::int64_t) {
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

    void Redirect(const Request& ARequest, Response& AResponse, std::int64_t ARequestId) {
        const int status = static_cast<int>(IntegerParam(ARequest, "status", 302));
        AResponse.set_header("Set-Cookie", "standin=" + std::to_string(ARequestId) + "; Path=/");
        AResponse.set_redirect(ARequest.has_param("to") ? ARequest.get_param_value("to") : "/standin/echo",
                               status >= 300 && status <= 399 ? status : 302);
    }

    void Status(const Request& ARequest, Response& AResponse, std::int64_t) {
        const int status = std::stoi(ARequest.matches[1].str());
        Answer(AResponse, status >= 200 && status <= 599 ? status : 500, {{"status", status}});
    }

    void Big(const Request& ARequest, Response& AResponse, std::int64_t) {
        const auto bytes = static_cast<std::size_t>(
            std::clamp<std::int64_t>(IntegerParam(ARequest, "bytes", 0), 0, 64 << 20));
        if (ARequest.get_param_value("chunked") != "1")
            return AResponse.set_content(std::string(bytes, 'x'), "text/plain");
        auto sent = std::make_shared<std::size_t>(0);
        AResponse.set_chunked_content_provider(
            "text/plain", [bytes, sent](std::size_t, httplib::DataSink& ASink) {
                const std::size_t chunk = std::min<std::size_t>(64 * 1024, bytes - *sent);
                if (chunk == 0) {
                    ASink.done();
                    return true;
                }
                const std::string data(chunk, 'x');
                *sent += chunk;
                return ASink.write(data.data(), data.size());
            });
    }

    void Silent(const Request&, Response& AResponse, std::int64_t) {
        std::unique_lock lock(FSilentLock);
        FSilentWake.wait_for(lock, std::chrono::minutes(10), [this] { return FStopping; });
        Answer(AResponse, 503, {{"error", "the server is stopping"}});
    }

    TStandInStore& FStore;
    httplib::Server& FServer;
    std::mutex FSilentLock;
    std::condition_variable FSilentWake;
    bool FStopping = false;
};

int Run(const TOptions& AOptions) {
    TStandInStore store(AOptions.Database);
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
    TStandIn standIn(store, *server);
    standIn.AddRoutes();
    AddDashboardRoutes(*server, store, AOptions.Dashboard);

    const int port = AOptions.Port == 0
                         ? server->bind_to_any_port(AOptions.Bind)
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
