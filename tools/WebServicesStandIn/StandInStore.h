// The stand-in web services' storage: one SQLite file, opened once, used by every request
// thread under one lock. Its schema, for the tools that read it (a dashboard, a demo):
//
//   requests     every request that reached a route, as it arrived
//     id INTEGER PRIMARY KEY, received_at TEXT (UTC, yyyy-mm-ddThh:nn:ss.zzzZ),
//     client TEXT (the peer's address), method TEXT, target TEXT (path and query),
//     headers TEXT (a JSON array of [name, value] pairs), body BLOB (as received, its first
//     KRecordedBodyLimit bytes only), body_size INTEGER (the whole body's size)
//
//   reports      each monitoring upload that passed the envelope checks
//     id INTEGER PRIMARY KEY, request_id INTEGER (-> requests.id), received_at TEXT,
//     client TEXT, body TEXT (the raw JSON), company_count INTEGER
//
//   companies    one row per company object of a report, in the order sent
//     report_id INTEGER (-> reports.id), position INTEGER (0-based), and one column per member
//     of the company object, named as the member ("empresaId" INTEGER, the others TEXT:
//     "data_horario_ultima_atualizacao_dados", "razao_social", "cnpj", ... "versao_steerwell")
//
//   catalogue_files     the update catalogue's entries, with the members of a catalogue file
//     arquivoid INTEGER PRIMARY KEY, nomearquivo, versao, url, hash, informacoesadicionais,
//     datacadastro, categoria, uf (TEXT)
//
//   catalogue_clients   which entries are meant for which head office; an entry without a
//                       row here is offered to every CNPJ
//     cnpj TEXT, arquivoid INTEGER, PRIMARY KEY (cnpj, arquivoid)
//
//   catalogue_answers   a fixed answer for one CNPJ in place of the built one (for odd answers)
//     cnpj TEXT PRIMARY KEY, status INTEGER, body TEXT
//
// The file keeps what earlier runs stored; delete it for a fresh start. Its history is
// bounded: the newest requests and reports are kept (the count is the store's history size,
// KDefaultHistory unless told), and each installation's latest report besides, so that an
// installation that went silent stays in view.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace standin {

using TOrderedJson = nlohmann::ordered_json;

// The members of a company object of the monitoring payload, in their order.
enum class TMemberKind { Integer, DateTime, Text };
struct TCompanyMember {
    const char* Name;
    TMemberKind Kind;
};
extern const std::vector<TCompanyMember> KCompanyMembers;

struct TRecordedRequest {
    std::string Client;
    std::string Method;
    std::string Target;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

// The companies one report carried for one installation (one head-office CNPJ).
struct TInstallationReport {
    std::int64_t ReportId = 0;
    std::string ReceivedAt;
    std::string Client;
    TOrderedJson Companies = TOrderedJson::array();
};

// A fixed answer for one CNPJ.
struct TCatalogueAnswer {
    int Status = 200;
    std::string Body;
};

// The whole catalogue at one moment, to answer many CNPJs from one reading of the file.
struct TCatalogueSnapshot {
    struct TFile {
        TOrderedJson Entry;             // the members of a catalogue file, as answered
        std::vector<std::string> Cnpjs; // the head offices it is meant for; empty: every one
    };
    std::vector<TFile> Files; // by arquivoid
    std::vector<std::pair<std::string, TCatalogueAnswer>> Fixed;

    // The fixed answer for ACnpj, or null.
    const TCatalogueAnswer* FixedAnswer(const std::string& ACnpj) const;
    // Whether the entry AFile is offered to ACnpj.
    static bool OfferedTo(const TFile& AFile, const std::string& ACnpj);
    // The answer for ACnpj, as the catalogue route gives it.
    TCatalogueAnswer AnswerFor(const std::string& ACnpj) const;
};

// How much of a request's body the requests table keeps: enough for every request of the
// suite, not a whole oversized or refused upload.
constexpr std::size_t KRecordedBodyLimit = 64 * 1024;

// How many requests and reports the store keeps unless told.
constexpr std::size_t KDefaultHistory = 1000;

// One page of a history: the first Limit rows with an id above After, or, with Newest, the
// Limit newest of them; oldest first either way.
struct TPage {
    std::int64_t After = 0;
    bool Newest = false;
    std::size_t Limit = 100;
};

class TStandInStore {
public:
    // Opens (creating when needed) the file and its tables, to keep AHistory requests and
    // reports; raises std::runtime_error.
    explicit TStandInStore(const std::string& AFileName, std::size_t AHistory = KDefaultHistory);
    ~TStandInStore();
    TStandInStore(const TStandInStore&) = delete;
    TStandInStore& operator=(const TStandInStore&) = delete;

    // Answers the new row's id.
    std::int64_t RecordRequest(const TRecordedRequest& ARequest);
    // One page of the requests, as JSON objects.
    TOrderedJson Requests(const TPage& APage);

    // Stores a checked report and its companies in one transaction; answers the report's id.
    std::int64_t StoreReport(std::int64_t ARequestId, const std::string& AClient, const std::string& ABody,
                             const TOrderedJson& ACompanies);
    // One page of the reports, each with its companies.
    TOrderedJson Reports(const TPage& APage);

    // For each installation (the "cnpj_matriz" its companies name), its latest report, by CNPJ.
    std::vector<TInstallationReport> LatestPerInstallation();
    // The last ALimit reports that carried that installation, oldest first.
    std::vector<TInstallationReport> InstallationHistory(const std::string& ACnpjMatriz, std::size_t ALimit);
    // The body of a report as it was received; false when there is no such report.
    bool ReportBody(std::int64_t AReportId, std::string& ABody);

    // Adds catalogue entries and fixed answers from a seed object:
    //   {"arquivos": [{"arquivoid": 1, "nomearquivo": ..., "versao": ..., "url": ..., "hash": ...,
    //                  "informacoesadicionais": ..., "datacadastro": ..., "categoria": ..., "uf": ...,
    //                  "clientes": ["<cnpj>", ...]}, ...],
    //    "respostas": [{"cnpj": "<cnpj>", "status": 200, "body": "<raw text>"}, ...]}
    // Every member is optional; an entry without "arquivoid" gets the next free one, an
    // entry with a known one replaces it. Answers the count of entries and answers added.
    // Raises std::runtime_error naming what is wrong; nothing is added then.
    std::size_t Seed(const TOrderedJson& ASeed);
    // The catalogue's answer for a CNPJ: the fixed one when there is one, else
    // {"erro":0,"mensagem":"","conteudo":{"arquivos":[...],"clientes":[...]},"data":...}.
    TCatalogueAnswer CatalogueAnswer(const std::string& ACnpj);
    TCatalogueSnapshot Catalogue();

private:
    void Execute(const std::string& ASql);
    void AddColumnWhenMissing(const std::string& ATable, const std::string& AColumn);
    // The id of the row of ATable (by its "id") that has AOffset newer rows; 0 when none has.
    std::int64_t IdWithNewer(const char* ATable, std::size_t AOffset);
    void PruneRequests();
    void PruneReports();

    sqlite3* FDatabase = nullptr;
    const std::size_t FHistory;
    std::mutex FLock;
};

// The current universal time as yyyy-mm-ddThh:nn:ss.zzzZ.
std::string UtcNowText();

} // namespace standin
