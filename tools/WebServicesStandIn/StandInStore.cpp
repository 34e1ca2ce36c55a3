#include "StandInStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>

namespace standin {

const std::vector<TCompanyMember> KCompanyMembers = {
    {"empresaId", TMemberKind::Integer},
    {"data_horario_ultima_atualizacao_dados", TMemberKind::DateTime},
    {"razao_social", TMemberKind::Text},
    {"cnpj", TMemberKind::Text},
    {"ie", TMemberKind::Text},
    {"cidade", TMemberKind::Text},
    {"uf", TMemberKind::Text},
    {"matriz_filial", TMemberKind::Text},
    {"cnpj_matriz", TMemberKind::Text},
    {"versao_tkwin", TMemberKind::Text},
    {"versao_tksoa", TMemberKind::Text},
    {"versao_layout_nfe", TMemberKind::Text},
    {"versao_tkcda", TMemberKind::Text},
    {"data_vencimento_ibpt", TMemberKind::DateTime},
    {"data_vencimento_tkwin", TMemberKind::DateTime},
    {"versao_ibpt", TMemberKind::Text},
    {"versao_datawell", TMemberKind::Text},
    {"versao_fetchwell", TMemberKind::Text},
    {"versao_watchwell", TMemberKind::Text},
    {"versao_renewell", TMemberKind::Text},
    {"versao_renewguard", TMemberKind::Text},
    {"versao_steerwell", TMemberKind::Text},
};

namespace {

const char* const KCatalogueColumns[] = {"nomearquivo",           "versao",       "url",      "hash",
                                         "informacoesadicionais", "datacadastro", "categoria"};
const char* const KCatalogueLastColumn = "uf";

// One prepared statement, finalised when it goes.
class TStatement {
public:
    TStatement(sqlite3* ADatabase, const std::string& ASql) : FDatabase(ADatabase) {
        if (sqlite3_prepare_v2(ADatabase, ASql.c_str(), -1, &FStatement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(ADatabase));
    }
    ~TStatement() { sqlite3_finalize(FStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int AIndex, const std::string& AText) {
        sqlite3_bind_text(FStatement, AIndex, AText.data(), static_cast<int>(AText.size()), SQLITE_TRANSIENT);
        return *this;
    }
    TStatement& BindBlob(int AIndex, const std::string& ABytes) {
        sqlite3_bind_blob(FStatement, AIndex, ABytes.data(), static_cast<int>(ABytes.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    TStatement& Bind(int AIndex, std::int64_t AValue) {
        sqlite3_bind_int64(FStatement, AIndex, AValue);
        return *this;
    }
    // True while a row is there to read.
    bool Step() {
        const int result = sqlite3_step(FStatement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDatabase));
        return false;
    }
    std::int64_t Integer(int AColumn) { return sqlite3_column_int64(FStatement, AColumn); }
    std::string Text(int AColumn) {
        const void* data = sqlite3_column_blob(FStatement, AColumn);
        return data ? std::string(static_cast<const char*>(data),
                                  static_cast<std::size_t>(sqlite3_column_bytes(FStatement, AColumn)))
                    : std::string();
    }

private:
    sqlite3* FDatabase;
    sqlite3_stmt* FStatement = nullptr;
};

std::string Quoted(const std::string& AName) {
    return "\"" + AName + "\"";
}

std::string CompaniesTableSql() {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS companies (report_id INTEGER NOT NULL, position INTEGER NOT NULL";
    for (const TCompanyMember& member : KCompanyMembers)
        sql += ", " + Quoted(member.Name) + (member.Kind == TMemberKind::Integer ? " INTEGER" : " TEXT");
    return sql + ")";
}

std::string TextOf(const TOrderedJson& AObject, const char* AMember) {
    auto found = AObject.find(AMember);
    if (found == AObject.end() || found->is_null())
        return {};
    if (!found->is_string())
        throw std::runtime_error(std::string("\"") + AMember + "\" must be a string");
    return found->get<std::string>();
}

// A text safe to put in a JSON answer even when the bytes are not UTF-8.
std::string Printable(const std::string& ABytes) {
    return TOrderedJson(ABytes).dump(-1, ' ', false, TOrderedJson::error_handler_t::replace);
}

std::string CompanyColumns(const std::string& APrefix) {
    std::string columns;
    for (const TCompanyMember& member : KCompanyMembers)
        columns += ", " + APrefix + Quoted(member.Name);
    return columns;
}

// Rows of (report id, received at, client, the company's members...), grouped into one entry
// per report and installation as they come.
std::vector<TInstallationReport> GroupByReport(TStatement& ARows) {
    std::vector<TInstallationReport> reports;
    const int first = 3;
    const auto member =
        std::find_if(KCompanyMembers.begin(), KCompanyMembers.end(), [](const TCompanyMember& AMember) {
            return AMember.Name == std::string("cnpj_matriz");
        });
    const int matriz = first + static_cast<int>(member - KCompanyMembers.begin());
    std::string lastMatriz;
    while (ARows.Step()) {
        if (reports.empty() || reports.back().ReportId != ARows.Integer(0) ||
            lastMatriz != ARows.Text(matriz))
            reports.push_back({ARows.Integer(0), ARows.Text(1), ARows.Text(2), TOrderedJson::array()});
        lastMatriz = ARows.Text(matriz);
        TOrderedJson company = TOrderedJson::object();
        for (std::size_t i = 0; i < KCompanyMembers.size(); ++i) {
            const int column = first + static_cast<int>(i);
            if (KCompanyMembers[i].Kind == TMemberKind::Integer)
                company[KCompanyMembers[i].Name] = ARows.Integer(column);
            else
                company[KCompanyMembers[i].Name] = ARows.Text(column);
        }
        reports.back().Companies.push_back(std::move(company));
    }
    return reports;
}

// A SELECT of AColumns from ATable for one page (TPage); its one parameter is the page's
// After, bound by BindPage.
std::string PagedSelect(const std::string& AColumns, const std::string& ATable, const TPage& APage) {
    const std::string limit = std::to_string(APage.Limit);
    if (APage.Newest)
        return "SELECT * FROM (SELECT " + AColumns + " FROM " + ATable +
               " WHERE id > ?1 ORDER BY id DESC LIMIT " + limit + ") ORDER BY id";
    return "SELECT " + AColumns + " FROM " + ATable + " WHERE id > ?1 ORDER BY id LIMIT " + limit;
}

} // namespace

std::string UtcNowText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

TStandInStore::TStandInStore(const std::string& AFileName, std::size_t AHistory) : FHistory(AHistory) {
    if (sqlite3_open(AFileName.c_str(), &FDatabase) != SQLITE_OK) {
        std::string message = FDatabase ? sqlite3_errmsg(FDatabase) : "out of memory";
        sqlite3_close(FDatabase);
        throw std::runtime_error("Cannot open the database " + AFileName + ": " + message);
    }
    sqlite3_busy_timeout(FDatabase, 5000);
    Execute("CREATE TABLE IF NOT EXISTS requests (id INTEGER PRIMARY KEY, received_at TEXT, client TEXT, "
            "method TEXT, target TEXT, headers TEXT, body BLOB, body_size INTEGER)");
    AddColumnWhenMissing("requests", "body_size INTEGER");
    Execute(
        "CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY, request_id INTEGER, received_at TEXT, "
        "client TEXT, body TEXT, company_count INTEGER)");
    Execute(CompaniesTableSql());
    Execute("CREATE INDEX IF NOT EXISTS companies_by_installation ON companies (\"cnpj_matriz\", report_id)");
    Execute("CREATE INDEX IF NOT EXISTS companies_by_report ON companies (report_id, position)");
    std::string files = "CREATE TABLE IF NOT EXISTS catalogue_files (arquivoid INTEGER PRIMARY KEY";
    for (const char* column : KCatalogueColumns)
        files += std::string(", ") + column + " TEXT";
    Execute(files + ", " + KCatalogueLastColumn + " TEXT)");
    Execute("CREATE TABLE IF NOT EXISTS catalogue_clients (cnpj TEXT NOT NULL, arquivoid INTEGER NOT NULL, "
            "PRIMARY KEY (cnpj, arquivoid))");
    Execute(
        "CREATE TABLE IF NOT EXISTS catalogue_answers (cnpj TEXT PRIMARY KEY, status INTEGER, body TEXT)");
}

TStandInStore::~TStandInStore() {
    sqlite3_close(FDatabase);
}

void TStandInStore::Execute(const std::string& ASql) {
    char* error = nullptr;
    if (sqlite3_exec(FDatabase, ASql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQLite: " + message);
    }
}

// A file of an earlier version lacks the columns added since.
void TStandInStore::AddColumnWhenMissing(const std::string& ATable, const std::string& AColumn) {
    TStatement columns(FDatabase, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    columns.Bind(1, ATable).Bind(2, AColumn.substr(0, AColumn.find(' ')));
    if (!columns.Step())
        Execute("ALTER TABLE " + ATable + " ADD COLUMN " + AColumn);
}

std::int64_t TStandInStore::RecordRequest(const TRecordedRequest& ARequest) {
    TOrderedJson headers = TOrderedJson::array();
    for (const auto& [name, value] : ARequest.Headers)
        headers.push_back({name, value});
    std::lock_guard lock(FLock);
    TStatement insert(FDatabase,
                      "INSERT INTO requests (received_at, client, method, target, headers, body, body_size) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, UtcNowText())
        .Bind(2, ARequest.Client)
        .Bind(3, ARequest.Method)
        .Bind(4, ARequest.Target)
        .Bind(5, headers.dump(-1, ' ', false, TOrderedJson::error_handler_t::replace))
        .BindBlob(6, ARequest.Body.substr(0, KRecordedBodyLimit))
        .Bind(7, static_cast<std::int64_t>(ARequest.Body.size()))
        .Step();
    const std::int64_t id = sqlite3_last_insert_rowid(FDatabase);
    PruneRequests();
    return id;
}

TOrderedJson TStandInStore::Requests(const TPage& APage) {
    std::lock_guard lock(FLock);
    TStatement select(
        FDatabase,
        PagedSelect("id, received_at, client, method, target, headers, body, body_size", "requests", APage));
    select.Bind(1, APage.After);
    TOrderedJson requests = TOrderedJson::array();
    while (select.Step())
        requests.push_back({{"id", select.Integer(0)},
                            {"receivedAt", select.Text(1)},
                            {"client", select.Text(2)},
                            {"method", select.Text(3)},
                            {"target", select.Text(4)},
                            {"headers", TOrderedJson::parse(select.Text(5))},
                            {"body", TOrderedJson::parse(Printable(select.Text(6)))},
                            {"bodySize", select.Integer(7)}});
    return requests;
}

std::int64_t TStandInStore::IdWithNewer(const char* ATable, std::size_t AOffset) {
    TStatement select(FDatabase,
                      std::string("SELECT id FROM ") + ATable + " ORDER BY id DESC LIMIT 1 OFFSET ?");
    select.Bind(1, static_cast<std::int64_t>(AOffset));
    return select.Step() ? select.Integer(0) : 0;
}

// Rows go a tenth of the history at a time, so that not every insert pays for a prune.
void TStandInStore::PruneRequests() {
    if (IdWithNewer("requests", FHistory + FHistory / 10) == 0)
        return;
    TStatement(FDatabase, "DELETE FROM requests WHERE id <= ?")
        .Bind(1, IdWithNewer("requests", FHistory))
        .Step();
}

// An installation's latest report stays, however old: a silent installation is what the
// dashboard must show.
void TStandInStore::PruneReports() {
    if (IdWithNewer("reports", FHistory + FHistory / 10) == 0)
        return;
    const std::int64_t cutoff = IdWithNewer("reports", FHistory);
    TStatement(FDatabase, "DELETE FROM reports WHERE id <= ?1 AND id NOT IN (SELECT MAX(report_id) FROM "
                          "companies GROUP BY \"cnpj_matriz\")")
        .Bind(1, cutoff)
        .Step();
    TStatement(FDatabase,
               "DELETE FROM companies WHERE report_id <= ?1 AND report_id NOT IN (SELECT id FROM reports "
               "WHERE id <= ?1)")
        .Bind(1, cutoff)
        .Step();
}

std::int64_t TStandInStore::StoreReport(std::int64_t ARequestId, const std::string& AClient,
                                        const std::string& ABody, const TOrderedJson& ACompanies) {
    std::lock_guard lock(FLock);
    Execute("BEGIN");
    try {
        TStatement report(FDatabase,
                          "INSERT INTO reports (request_id, received_at, client, body, company_count) "
                          "VALUES (?, ?, ?, ?, ?)");
        report.Bind(1, ARequestId)
            .Bind(2, UtcNowText())
            .Bind(3, AClient)
            .Bind(4, ABody)
            .Bind(5, static_cast<std::int64_t>(ACompanies.size()))
            .Step();
        const std::int64_t reportId = sqlite3_last_insert_rowid(FDatabase);
        std::string sql = "INSERT INTO companies (report_id, position", values = "?, ?";
        for (const TCompanyMember& member : KCompanyMembers) {
            sql += ", " + Quoted(member.Name);
            values += ", ?";
        }
        for (std::size_t position = 0; position < ACompanies.size(); ++position) {
            TStatement row(FDatabase, sql + ") VALUES (" + values + ")");
            row.Bind(1, reportId).Bind(2, static_cast<std::int64_t>(position));
            int index = 3;
            for (const TCompanyMember& member : KCompanyMembers) {
                const TOrderedJson& value = ACompanies[position].at(member.Name);
                if (member.Kind == TMemberKind::Integer)
                    row.Bind(index++, value.get<std::int64_t>());
                else
                    row.Bind(index++, value.get<std::string>());
            }
            row.Step();
        }
        PruneReports();
        Execute("COMMIT");
        return reportId;
    } catch (...) {
        Execute("ROLLBACK");
        throw;
    }
}

TOrderedJson TStandInStore::Reports(const TPage& APage) {
    std::lock_guard lock(FLock);
    TStatement select(FDatabase, PagedSelect("id, received_at, client, company_count", "reports", APage));
    select.Bind(1, APage.After);
    TOrderedJson reports = TOrderedJson::array();
    while (select.Step()) {
        TOrderedJson companies = TOrderedJson::array();
        std::string columns;
        for (const TCompanyMember& member : KCompanyMembers)
            columns += (columns.empty() ? "" : ", ") + Quoted(member.Name);
        TStatement rows(FDatabase,
                        "SELECT " + columns + " FROM companies WHERE report_id = ? ORDER BY position");
        rows.Bind(1, select.Integer(0));
        while (rows.Step()) {
            TOrderedJson company = TOrderedJson::object();
            for (std::size_t i = 0; i < KCompanyMembers.size(); ++i) {
                if (KCompanyMembers[i].Kind == TMemberKind::Integer)
                    company[KCompanyMembers[i].Name] = rows.Integer(static_cast<int>(i));
                else
                    company[KCompanyMembers[i].Name] = rows.Text(static_cast<int>(i));
            }
            companies.push_back(std::move(company));
        }
        reports.push_back({{"id", select.Integer(0)},
                           {"receivedAt", select.Text(1)},
                           {"client", select.Text(2)},
                           {"companyCount", select.Integer(3)},
                           {"companies", std::move(companies)}});
    }
    return reports;
}

std::vector<TInstallationReport> TStandInStore::LatestPerInstallation() {
    std::lock_guard lock(FLock);
    // The latest report of each installation from the index alone, then its companies.
    TStatement rows(FDatabase,
                    "SELECT r.id, r.received_at, r.client" + CompanyColumns("c.") +
                        " FROM (SELECT \"cnpj_matriz\" AS matriz, MAX(report_id) AS report_id FROM companies "
                        "GROUP BY \"cnpj_matriz\") l JOIN companies c ON c.\"cnpj_matriz\" = l.matriz AND "
                        "c.report_id = l.report_id JOIN reports r ON r.id = l.report_id "
                        "ORDER BY c.\"cnpj_matriz\", c.position");
    return GroupByReport(rows);
}

std::vector<TInstallationReport> TStandInStore::InstallationHistory(const std::string& ACnpjMatriz,
                                                                    std::size_t ALimit) {
    std::lock_guard lock(FLock);
    TStatement rows(FDatabase,
                    "SELECT r.id, r.received_at, r.client" + CompanyColumns("c.") +
                        " FROM companies c JOIN reports r ON r.id = c.report_id WHERE "
                        "c.\"cnpj_matriz\" = ?1 AND c.report_id IN (SELECT DISTINCT report_id "
                        "FROM companies WHERE \"cnpj_matriz\" = ?1 ORDER BY report_id DESC LIMIT ?2) "
                        "ORDER BY c.report_id, c.position");
    rows.Bind(1, ACnpjMatriz).Bind(2, static_cast<std::int64_t>(ALimit));
    return GroupByReport(rows);
}

bool TStandInStore::ReportBody(std::int64_t AReportId, std::string& ABody) {
    std::lock_guard lock(FLock);
    TStatement select(FDatabase, "SELECT body FROM reports WHERE id = ?");
    select.Bind(1, AReportId);
    if (!select.Step())
        return false;
    ABody = select.Text(0);
    return true;
}

std::size_t TStandInStore::Seed(const TOrderedJson& ASeed) {
    if (!ASeed.is_object())
        throw std::runtime_error("the seed must be a JSON object");
    const TOrderedJson files = ASeed.value("arquivos", TOrderedJson::array());
    const TOrderedJson answers = ASeed.value("respostas", TOrderedJson::array());
    if (!files.is_array() || !answers.is_array())
        throw std::runtime_error("\"arquivos\" and \"respostas\" must be arrays");
    std::lock_guard lock(FLock);
    Execute("BEGIN");
    try {
        std::string sql = "INSERT OR REPLACE INTO catalogue_files (arquivoid", values = "?";
        for (const char* column : KCatalogueColumns) {
            sql += std::string(", ") + column;
            values += ", ?";
        }
        sql += std::string(", ") + KCatalogueLastColumn + ") VALUES (" + values + ", ?)";
        for (const TOrderedJson& file : files) {
            if (!file.is_object())
                throw std::runtime_error("every entry of \"arquivos\" must be an object");
            TStatement insert(FDatabase, sql);
            auto id = file.find("arquivoid");
            if (id != file.end() && !id->is_number_integer())
                throw std::runtime_error("\"arquivoid\" must be an integer");
            if (id != file.end())
                insert.Bind(1, id->get<std::int64_t>());
            int index = 2;
            for (const char* column : KCatalogueColumns)
                insert.Bind(index++, TextOf(file, column));
            insert.Bind(index, TextOf(file, KCatalogueLastColumn)).Step();
            const std::int64_t fileId = sqlite3_last_insert_rowid(FDatabase);
            // An entry given again replaces the old one whole, its head offices too.
            TStatement(FDatabase, "DELETE FROM catalogue_clients WHERE arquivoid = ?").Bind(1, fileId).Step();
            for (const TOrderedJson& cnpj : file.value("clientes", TOrderedJson::array())) {
                if (!cnpj.is_string())
                    throw std::runtime_error("\"clientes\" must hold CNPJ strings");
                TStatement client(FDatabase,
                                  "INSERT OR IGNORE INTO catalogue_clients (cnpj, arquivoid) VALUES (?, ?)");
                client.Bind(1, cnpj.get<std::string>()).Bind(2, fileId).Step();
            }
        }
        for (const TOrderedJson& answer : answers) {
            if (!answer.is_object() || !answer.contains("cnpj") || !answer["cnpj"].is_string() ||
                !answer.value("body", TOrderedJson("")).is_string() ||
                !answer.value("status", TOrderedJson(200)).is_number_integer())
                throw std::runtime_error(
                    "every entry of \"respostas\" needs a \"cnpj\" string, a \"body\" string "
                    "and an optional integer \"status\"");
            TStatement insert(
                FDatabase, "INSERT OR REPLACE INTO catalogue_answers (cnpj, status, body) VALUES (?, ?, ?)");
            insert.Bind(1, answer["cnpj"].get<std::string>())
                .Bind(2, answer.value("status", std::int64_t{200}))
                .Bind(3, answer.value("body", std::string()))
                .Step();
        }
        Execute("COMMIT");
    } catch (...) {
        Execute("ROLLBACK");
        throw;
    }
    return files.size() + answers.size();
}

TCatalogueAnswer TStandInStore::CatalogueAnswer(const std::string& ACnpj) {
    return Catalogue().AnswerFor(ACnpj);
}

TCatalogueSnapshot TStandInStore::Catalogue() {
    std::lock_guard lock(FLock);
    TCatalogueSnapshot catalogue;
    TStatement fixed(FDatabase, "SELECT cnpj, status, body FROM catalogue_answers");
    while (fixed.Step())
        catalogue.Fixed.push_back({fixed.Text(0), {static_cast<int>(fixed.Integer(1)), fixed.Text(2)}});
    std::string columns = "arquivoid";
    for (const char* column : KCatalogueColumns)
        columns += std::string(", ") + column;
    columns += std::string(", ") + KCatalogueLastColumn;
    std::map<std::int64_t, std::vector<std::string>> cnpjs;
    TStatement clients(FDatabase, "SELECT arquivoid, cnpj FROM catalogue_clients");
    while (clients.Step())
        cnpjs[clients.Integer(0)].push_back(clients.Text(1));
    TStatement select(FDatabase, "SELECT " + columns + " FROM catalogue_files ORDER BY arquivoid");
    while (select.Step()) {
        TCatalogueSnapshot::TFile file{{{"arquivoid", select.Integer(0)}}, cnpjs[select.Integer(0)]};
        int index = 1;
        for (const char* column : KCatalogueColumns)
            file.Entry[column] = select.Text(index++);
        file.Entry[KCatalogueLastColumn] = select.Text(index);
        catalogue.Files.push_back(std::move(file));
    }
    return catalogue;
}

const TCatalogueAnswer* TCatalogueSnapshot::FixedAnswer(const std::string& ACnpj) const {
    for (const auto& [cnpj, answer] : Fixed)
        if (cnpj == ACnpj)
            return &answer;
    return nullptr;
}

bool TCatalogueSnapshot::OfferedTo(const TFile& AFile, const std::string& ACnpj) {
    return AFile.Cnpjs.empty() ||
           std::find(AFile.Cnpjs.begin(), AFile.Cnpjs.end(), ACnpj) != AFile.Cnpjs.end();
}

TCatalogueAnswer TCatalogueSnapshot::AnswerFor(const std::string& ACnpj) const {
    if (const TCatalogueAnswer* fixed = FixedAnswer(ACnpj))
        return *fixed;
    TOrderedJson files = TOrderedJson::array(), ids = TOrderedJson::array();
    for (const TFile& file : Files) {
        if (!OfferedTo(file, ACnpj))
            continue;
        ids.push_back(file.Entry["arquivoid"]);
        files.push_back(file.Entry);
    }
    TOrderedJson clients = TOrderedJson::array();
    clients.push_back({{"cnpj", ACnpj}, {"arquivosId", ids}});
    TOrderedJson answer = {{"erro", 0},
                           {"mensagem", ""},
                           {"conteudo", {{"arquivos", files}, {"clientes", clients}}},
                           {"data", UtcNowText()}};
    return {200, answer.dump(-1, ' ', false, TOrderedJson::error_handler_t::replace)};
}

} // namespace standin
