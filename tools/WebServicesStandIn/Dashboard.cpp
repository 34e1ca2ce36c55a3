#include "Dashboard.h"

#include "Vanteo.Utils.Catalogue.h"
#include "Vanteo.Utils.VersionInfo.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace standin {

namespace {

using httplib::Request;
using httplib::Response;

constexpr std::size_t KHistoryLimit = 100;
// Lines of the summary at the top of the overview; the rest are counted.
constexpr std::size_t KSummaryLimit = 20;
constexpr std::int64_t KIbptWarningDays = 30;
constexpr std::int64_t KSecondsPerDay = 86400;

using Vanteo::TLastVersionOfPrograms;

// The suite's programs in the order the monitoring payload lists them, with their catalogue
// category and where the library's catalogue reading keeps the highest version offered.
struct TSuiteProgram {
    const char* Member;
    const char* Name;
    const char* Category;
    std::uint64_t TLastVersionOfPrograms::*Offered;
};
const TSuiteProgram KSuitePrograms[] = {
    {"versao_steerwell", "Steerwell", "steerwell", &TLastVersionOfPrograms::SteerwellVersion},
    {"versao_fetchwell", "Fetchwell", "fetchwell", &TLastVersionOfPrograms::FetchwellVersion},
    {"versao_datawell", "Datawell", "datawell", &TLastVersionOfPrograms::DatawellVersion},
    {"versao_watchwell", "Watchwell", "watchwell", &TLastVersionOfPrograms::WatchwellVersion},
    {"versao_renewell", "Renewell", "renewell", &TLastVersionOfPrograms::RenewellVersion},
    {"versao_renewguard", "Renewguard", "renewguard", &TLastVersionOfPrograms::RenewguardVersion},
};

// How the members are named on the pages.
const std::map<std::string, std::string> KMemberLabels = {
    {"empresaId", "Id"},
    {"data_horario_ultima_atualizacao_dados", "Data read at"},
    {"razao_social", "Name"},
    {"cnpj", "CNPJ"},
    {"ie", "State registration"},
    {"cidade", "City"},
    {"uf", "State"},
    {"matriz_filial", "Head office or branch"},
    {"cnpj_matriz", "Head office CNPJ"},
    {"versao_tkwin", "Point of sale"},
    {"versao_tksoa", "TKSOA"},
    {"versao_layout_nfe", "NFe layout"},
    {"versao_tkcda", "TKCDA"},
    {"data_vencimento_ibpt", "IBPT expiry"},
    {"data_vencimento_tkwin", "Point-of-sale licence expiry"},
    {"versao_ibpt", "IBPT version"},
    {"versao_datawell", "Datawell"},
    {"versao_fetchwell", "Fetchwell"},
    {"versao_watchwell", "Watchwell"},
    {"versao_renewell", "Renewell"},
    {"versao_renewguard", "Renewguard"},
    {"versao_steerwell", "Steerwell"},
};

std::string Label(const std::string& AMember) {
    auto found = KMemberLabels.find(AMember);
    return found == KMemberLabels.end() ? AMember : found->second;
}

std::string Text(const TOrderedJson& ACompany, const char* AMember) {
    auto found = ACompany.find(AMember);
    if (found == ACompany.end())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// --- Versions, dates and times -------------------------------------------------------------

// A reported version as the library packs it; none when it cannot be read.
std::optional<std::uint64_t> ReportedVersion(const std::string& AText) {
    try {
        return Vanteo::ParseVersion(AText);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Days since 1970-01-01 of a text that starts "yyyy-mm-dd".
std::optional<std::int64_t> DayNumber(const std::string& AText) {
    int year = 0, month = 0, day = 0;
    if (AText.size() < 10 || std::sscanf(AText.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                           std::chrono::day{unsigned(day)}};
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

// Seconds since 1970 of a "yyyy-mm-ddThh:nn:ss..." text (the store's universal times).
std::optional<std::int64_t> SecondsOf(const std::string& AText) {
    const std::optional<std::int64_t> day = DayNumber(AText);
    int hour = 0, minute = 0, second = 0;
    if (!day || AText.size() < 19 ||
        std::sscanf(AText.c_str() + 10, "T%2d:%2d:%2d", &hour, &minute, &second) != 3)
        return std::nullopt;
    return *day * KSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2025-05-01 14:03:12 UTC" of a store time.
std::string ShownTime(const std::string& AText) {
    if (AText.size() < 19)
        return AText;
    return AText.substr(0, 10) + " " + AText.substr(11, 8) + " UTC";
}

// A date-time of a report: the installation's local time, marked "Z" on the wire though it is
// none, so shown without it: "2025-03-10 09:15:00", a date alone at midnight, "—" for the zero.
std::string ShownLocalTime(const std::string& AText) {
    if (AText.size() < 19 || AText[10] != 'T')
        return AText;
    if (AText.starts_with("1899-12-30T00:00:00"))
        return "—";
    if (AText.substr(11, 8) == "00:00:00" && AText.substr(19) == ".000Z")
        return AText.substr(0, 10);
    return AText.substr(0, 10) + " " + AText.substr(11, 8);
}

std::string Plural(std::int64_t ACount, const std::string& AUnit, const std::string& AUnits = "") {
    return std::to_string(ACount) + " " + (ACount == 1 ? AUnit : AUnits.empty() ? AUnit + "s" : AUnits);
}

std::string Companies(std::size_t ACount) {
    return Plural(static_cast<std::int64_t>(ACount), "company", "companies");
}

// "5 minutes", "3 hours", "2 days".
std::string Duration(std::int64_t ASeconds) {
    if (ASeconds < 60)
        return Plural(std::max<std::int64_t>(ASeconds, 0), "second");
    if (ASeconds < 3600)
        return Plural(ASeconds / 60, "minute");
    if (ASeconds < 2 * KSecondsPerDay)
        return Plural(ASeconds / 3600, "hour");
    return Plural(ASeconds / KSecondsPerDay, "day");
}

std::string UrlEncode(const std::string& AText) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : AText) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

// --- What the pages show of an installation ------------------------------------------------

enum class TIbptState { Ok, Expiring, Expired, Missing };

struct TIbpt {
    TIbptState State = TIbptState::Missing;
    std::int64_t DaysLeft = 0;
    std::string Date;
};

// The installation's own date when it read the company: the data's local time, else the
// day the report arrived (AArrival).
std::int64_t ReportDay(const TOrderedJson& ACompany, std::int64_t AArrival) {
    const std::string read = Text(ACompany, "data_horario_ultima_atualizacao_dados");
    const std::optional<std::int64_t> day = DayNumber(read);
    return day && !read.starts_with("1899-12-30") ? *day : AArrival;
}

// Expiry against the installation's local date of the report, as the company saw it.
TIbpt IbptOf(const TOrderedJson& ACompany, std::int64_t AArrival) {
    TIbpt ibpt;
    const std::int64_t today = ReportDay(ACompany, AArrival);
    const std::string expiry = Text(ACompany, "data_vencimento_ibpt");
    const std::optional<std::int64_t> day = DayNumber(expiry);
    // The zero date-time: the database has no IBPT table for the company's state.
    if (!day || expiry.starts_with("1899-12-30"))
        return ibpt;
    ibpt.Date = expiry.substr(0, 10);
    ibpt.DaysLeft = *day - today;
    ibpt.State = ibpt.DaysLeft < 0                   ? TIbptState::Expired
                 : ibpt.DaysLeft <= KIbptWarningDays ? TIbptState::Expiring
                                                     : TIbptState::Ok;
    return ibpt;
}

// What the catalogue offers each head office, read by the library as an installation reads
// it. Answers for many head offices come from one reading of the store, and head offices
// offered the same entries share one reading.
class TOffers {
public:
    explicit TOffers(TStandInStore& AStore) : FCatalogue(AStore.Catalogue()) {}

    const TLastVersionOfPrograms& For(const std::string& ACnpj) {
        std::string key = FCatalogue.FixedAnswer(ACnpj) ? "fixed:" + ACnpj : "entries:";
        if (!FCatalogue.FixedAnswer(ACnpj))
            for (const TCatalogueSnapshot::TFile& file : FCatalogue.Files)
                if (TCatalogueSnapshot::OfferedTo(file, ACnpj))
                    key += file.Entry["arquivoid"].dump() + ",";
        auto [found, added] = FRead.try_emplace(key);
        if (added) {
            const TCatalogueAnswer answer = FCatalogue.AnswerFor(ACnpj);
            // An error status is raised to the library's reader: it reads nothing.
            if (answer.Status >= 200 && answer.Status <= 299)
                found->second.Read(answer.Body);
        }
        return found->second;
    }

private:
    const TCatalogueSnapshot FCatalogue;
    std::map<std::string, TLastVersionOfPrograms> FRead;
};

struct TProgramView {
    std::string Name;
    std::string Category;
    std::vector<std::string> Versions; // as reported, each distinct value once
    std::string Offered;               // the catalogue's highest, when one is older
    bool Outdated = false;
};

struct TInstallationView {
    std::string Cnpj;
    std::string Name;
    TInstallationReport Latest;
    std::vector<TProgramView> Programs;
    std::vector<std::string> Tksoa, NfeLayout;
    std::int64_t SecondsSinceReport = 0;
    std::int64_t ArrivalDay = 0; // of the latest report, in universal time
    bool Silent = false;
    std::size_t Outdated = 0, IbptExpired = 0, IbptExpiring = 0;

    // Higher is worse: what the overview sorts by.
    int Severity() const {
        return (Silent ? 4 : 0) + (Outdated ? 2 : 0) + (IbptExpired ? 2 : 0) + (IbptExpiring ? 1 : 0);
    }
};

std::vector<std::string> DistinctValues(const TOrderedJson& ACompanies, const char* AMember) {
    std::vector<std::string> values;
    for (const TOrderedJson& company : ACompanies) {
        const std::string value = Text(company, AMember);
        if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
    }
    return values;
}

std::string InstallationName(const std::string& ACnpj, const TOrderedJson& ACompanies) {
    if (ACnpj.empty())
        return "Companies without an active head office";
    for (const TOrderedJson& company : ACompanies)
        if (Text(company, "cnpj") == ACnpj)
            return Text(company, "razao_social");
    return ACompanies.empty() ? ACnpj : Text(ACompanies[0], "razao_social");
}

TProgramView ProgramOf(const TSuiteProgram& AProgram, const TOrderedJson& ACompanies,
                       const TLastVersionOfPrograms& AOffers) {
    TProgramView view{
        AProgram.Name, AProgram.Category, DistinctValues(ACompanies, AProgram.Member), {}, false};
    const std::uint64_t offered = AOffers.*AProgram.Offered;
    for (const std::string& reported : view.Versions) {
        const std::optional<std::uint64_t> version = ReportedVersion(reported);
        // "0.0.0" is a program that is not installed: nothing to bring up to date.
        if (version && *version != 0 && *version < offered)
            view.Outdated = true;
    }
    if (view.Outdated)
        view.Offered = Vanteo::FormatVersion(offered);
    return view;
}

TInstallationView ViewOf(TInstallationReport AReport, TOffers& AOffers, const TDashboardOptions& AOptions,
                         std::int64_t ANow) {
    TInstallationView view;
    view.Cnpj = AReport.Companies.empty() ? "" : Text(AReport.Companies[0], "cnpj_matriz");
    view.Name = InstallationName(view.Cnpj, AReport.Companies);
    const TLastVersionOfPrograms& offers = AOffers.For(view.Cnpj);
    view.ArrivalDay = DayNumber(AReport.ReceivedAt).value_or(ANow / KSecondsPerDay);
    for (const TSuiteProgram& program : KSuitePrograms) {
        view.Programs.push_back(ProgramOf(program, AReport.Companies, offers));
        view.Outdated += view.Programs.back().Outdated ? 1 : 0;
    }
    view.Tksoa = DistinctValues(AReport.Companies, "versao_tksoa");
    view.NfeLayout = DistinctValues(AReport.Companies, "versao_layout_nfe");
    for (const TOrderedJson& company : AReport.Companies) {
        const TIbptState state = IbptOf(company, view.ArrivalDay).State;
        view.IbptExpired += state == TIbptState::Expired ? 1 : 0;
        view.IbptExpiring += state == TIbptState::Expiring ? 1 : 0;
    }
    view.SecondsSinceReport = ANow - SecondsOf(AReport.ReceivedAt).value_or(0);
    view.Silent = view.SecondsSinceReport * 1000 > 3 * AOptions.UploadIntervalMs;
    view.Latest = std::move(AReport);
    return view;
}

// --- HTML ---------------------------------------------------------------------------------

const char* const KStyle = R"(
:root{--bad:#b3261e;--bad-bg:#fdecea;--warn:#7a4f00;--warn-bg:#fff3cd;--ok:#1e6b34;--ok-bg:#e6f4ea;
--muted:#5f6368;--line:#dadce0}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,"Segoe UI",Roboto,"DejaVu Sans",Arial,sans-serif;color:#202124;
background:#f1f3f4}
a{color:#0b57d0}
.page{max-width:1240px;margin:0 auto;padding:16px}
h1{font-size:1.5rem;margin:0 0 2px}
.meta{color:var(--muted);margin:0 0 16px}
.mono{font-family:"DejaVu Sans Mono",Consolas,monospace}
.summary{background:#fff;border:1px solid var(--line);border-left:8px solid var(--bad);border-radius:8px;
padding:12px 16px;margin-bottom:20px}
.summary.clear{border-left-color:var(--ok)}
.summary h2{font-size:1.1rem;margin:0 0 6px;color:var(--bad)}
.summary.clear h2{color:var(--ok)}
.summary ul{margin:0;padding-left:20px}
.summary li{margin:3px 0}
.pages{margin:0 0 16px;color:var(--muted)}
.problem{color:var(--bad);font-weight:600}
.installation{background:#fff;border:1px solid var(--line);border-left:8px solid #34a853;border-radius:8px;
margin-bottom:20px;overflow:hidden}
.installation.needs{border-left-color:var(--bad)}
.installation.warns{border-left-color:#f9ab00}
.head{padding:12px 16px 8px;display:flex;flex-wrap:wrap;gap:4px 14px;align-items:center}
.installation.needs .head{background:var(--bad-bg)}
.installation.warns .head{background:var(--warn-bg)}
.head h2{margin:0;font-size:1.25rem}
.head h2 a{color:inherit;text-decoration:none}
.head .cnpj{color:var(--muted)}
.badges{display:flex;flex-wrap:wrap;gap:6px}
.badge{display:inline-block;padding:2px 10px;border-radius:12px;font-size:.85rem;font-weight:700}
.badge.bad{background:var(--bad);color:#fff}
.badge.warn{background:#f9ab00;color:#202124}
.badge.ok{background:var(--ok-bg);color:var(--ok)}
.last{padding:0 16px 8px;color:var(--muted);font-size:.9rem;margin:0}
.last.silent{color:var(--bad);font-weight:700}
.programs{display:grid;grid-template-columns:repeat(auto-fill,minmax(132px,1fr));gap:8px;padding:4px 16px 12px}
.program{border:1px solid var(--line);border-radius:6px;padding:5px 9px}
.program .name{display:block;font-size:.78rem;color:var(--muted)}
.program .ver{font-weight:700;font-family:"DejaVu Sans Mono",Consolas,monospace}
.program.outdated{background:var(--bad-bg);border:2px solid var(--bad)}
.program.outdated .name,.program.outdated .ver{color:var(--bad)}
.program .avail{display:block;font-size:.8rem;color:var(--bad);font-weight:700}
.program.missing .ver{color:var(--muted);font-weight:400}
.tablewrap{overflow-x:auto}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:6px 16px;border-top:1px solid var(--line);vertical-align:top}
th{font-size:.78rem;color:var(--muted);font-weight:600;background:#f8f9fa}
td.expired{background:var(--bad-bg);color:var(--bad);font-weight:700}
td.expiring{background:var(--warn-bg);color:var(--warn);font-weight:700}
td.none{color:var(--muted)}
.changes{margin:0;padding-left:18px}
.links{padding:0 16px 12px;margin:0}
pre{white-space:pre-wrap;word-break:break-all}
table.details td{background:#fff}
table.details th{font-size:.85rem;color:#202124;width:1%;white-space:nowrap}
table.details th .mono{display:block;color:var(--muted);font-weight:400;font-size:.75rem}
.head h2{overflow-wrap:anywhere}
@media (max-width:720px){
.page{padding:8px}
.stack thead{display:none}
.stack tr{display:block;border-top:1px solid var(--line);padding:6px 0}
.stack td{display:flex;gap:10px;border:0;padding:2px 12px}
.stack td::before{content:attr(data-label);flex:0 0 120px;color:var(--muted);font-size:.8rem}
.head,.programs,.last,.links{padding-left:12px;padding-right:12px}
})";

std::string PageStart(const std::string& ATitle) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta http-equiv=\"refresh\" content=\"60\"><title>" +
           HtmlEscape(ATitle) + "</title><style>" + KStyle + "</style></head>\n<body><div class=\"page\">\n";
}

std::string PageEnd() {
    return "</div></body></html>\n";
}

std::string Joined(const std::vector<std::string>& AValues, const std::string& AEmpty = "—") {
    std::string text;
    for (const std::string& value : AValues)
        text += (text.empty() ? "" : " / ") + value;
    return text.empty() ? AEmpty : text;
}

std::string InstallationLink(const std::string& ACnpj) {
    return "/installation?cnpj=" + UrlEncode(ACnpj);
}

std::string Badge(const char* AKind, const char* AFlag, const std::string& AText) {
    return std::string("<span class=\"badge ") + AKind + "\" data-flag=\"" + AFlag + "\">" +
           HtmlEscape(AText) + "</span>";
}

std::string Badges(const TInstallationView& AView) {
    std::string html = "<div class=\"badges\">";
    if (AView.Silent)
        html += Badge("bad", "silent", "Silent for " + Duration(AView.SecondsSinceReport));
    if (AView.Outdated)
        html += Badge("bad", "outdated",
                      Plural(static_cast<std::int64_t>(AView.Outdated), "program") + " outdated");
    if (AView.IbptExpired)
        html += Badge("bad", "ibpt-expired", "IBPT expired");
    if (AView.IbptExpiring)
        html += Badge("warn", "ibpt-expiring", "IBPT expires soon");
    if (AView.Severity() == 0)
        html += Badge("ok", "ok", "Up to date");
    return html + "</div>";
}

std::string ProgramTile(const std::string& AName, const std::string& AKey,
                        const std::vector<std::string>& AVersions, bool AOutdated,
                        const std::string& AOffered) {
    const bool missing = AVersions.empty() || (AVersions.size() == 1 && AVersions[0] == "0.0.0");
    std::string html = "<div class=\"program" +
                       std::string(AOutdated ? " outdated"
                                   : missing ? " missing"
                                             : "") +
                       "\" data-program=\"" + AKey + "\"><span class=\"name\">" + HtmlEscape(AName) +
                       "</span><span class=\"ver\">" +
                       HtmlEscape(missing ? "not installed" : Joined(AVersions)) + "</span>";
    if (AOutdated)
        html += "<span class=\"avail\">" + HtmlEscape(AOffered) + " available</span>";
    return html + "</div>";
}

std::string ProgramTiles(const TInstallationView& AView) {
    std::string html = "<div class=\"programs\">";
    for (const TProgramView& program : AView.Programs)
        html +=
            ProgramTile(program.Name, program.Category, program.Versions, program.Outdated, program.Offered);
    html += "<div class=\"program\" data-program=\"tksoa\"><span class=\"name\">TKSOA</span><span "
            "class=\"ver\">" +
            HtmlEscape(Joined(AView.Tksoa)) + "</span></div>";
    html += "<div class=\"program\" data-program=\"nfe\"><span class=\"name\">NFe layout</span><span "
            "class=\"ver\">" +
            HtmlEscape(Joined(AView.NfeLayout)) + "</span></div>";
    return html + "</div>";
}

std::string CompanyType(const std::string& ACode) {
    if (ACode == "M")
        return "Head office";
    if (ACode == "F")
        return "Branch";
    return ACode.empty() ? "—" : ACode;
}

std::string Cell(const std::string& ALabel, const std::string& AHtml, const std::string& AClass = "") {
    return "<td data-label=\"" + HtmlEscape(ALabel) + "\"" +
           (AClass.empty() ? "" : " class=\"" + AClass + "\"") + ">" + AHtml + "</td>";
}

std::string IbptCell(const TOrderedJson& ACompany, std::int64_t AArrival) {
    const TIbpt ibpt = IbptOf(ACompany, AArrival);
    const std::string version = Text(ACompany, "versao_ibpt");
    std::string text = version.empty() ? "" : version + " · ";
    switch (ibpt.State) {
    case TIbptState::Missing:
        return Cell("IBPT", HtmlEscape(text + "no table"), "none");
    case TIbptState::Expired:
        return Cell("IBPT", HtmlEscape(text + "expired " + ibpt.Date), "expired");
    case TIbptState::Expiring:
        return Cell("IBPT",
                    HtmlEscape(text + "expires " + ibpt.Date + " (" +
                               (ibpt.DaysLeft == 0 ? "today" : "in " + Plural(ibpt.DaysLeft, "day")) + ")"),
                    "expiring");
    case TIbptState::Ok:
        break;
    }
    return Cell("IBPT", HtmlEscape(text + "until " + ibpt.Date));
}

std::string CompanyRow(const TOrderedJson& ACompany, std::int64_t AArrival) {
    return "<tr data-empresa=\"" + HtmlEscape(Text(ACompany, "empresaId")) + "\">" +
           Cell("Company", HtmlEscape(Text(ACompany, "razao_social"))) +
           Cell("CNPJ", "<span class=\"mono\">" + HtmlEscape(Text(ACompany, "cnpj")) + "</span>") +
           Cell("City", HtmlEscape(Text(ACompany, "cidade") + " / " + Text(ACompany, "uf"))) +
           Cell("Type", HtmlEscape(CompanyType(Text(ACompany, "matriz_filial")))) +
           Cell("Point of sale",
                "<span class=\"mono\">" + HtmlEscape(Text(ACompany, "versao_tkwin")) + "</span>") +
           IbptCell(ACompany, AArrival) + "</tr>";
}

std::string CompaniesTable(const TOrderedJson& ACompanies, std::int64_t AArrival) {
    std::string html =
        "<div class=\"tablewrap\"><table class=\"companies stack\"><thead><tr><th>Company</th><th>CNPJ</th>"
        "<th>City / state</th><th>Type</th><th>Point of sale</th><th>IBPT table</th></tr></thead>"
        "<tbody>";
    for (const TOrderedJson& company : ACompanies)
        html += CompanyRow(company, AArrival);
    return html + "</tbody></table></div>";
}

std::string LastReportLine(const TInstallationView& AView) {
    return "<p class=\"last" + std::string(AView.Silent ? " silent" : "") + "\">Last report " +
           HtmlEscape(ShownTime(AView.Latest.ReceivedAt)) + " (" + Duration(AView.SecondsSinceReport) +
           " ago) · " + Companies(AView.Latest.Companies.size()) + " · <a href=\"" +
           InstallationLink(AView.Cnpj) + "\">history</a> · <a href=\"/report/" +
           std::to_string(AView.Latest.ReportId) + ".json\">latest report (JSON)</a></p>";
}

std::string InstallationBlock(const TInstallationView& AView, std::size_t AIndex) {
    const char* state = AView.Severity() >= 2 ? " needs" : AView.Severity() == 1 ? " warns" : "";
    return "<article class=\"installation" + std::string(state) + "\" id=\"installation-" +
           std::to_string(AIndex) + "\" data-cnpj=\"" + HtmlEscape(AView.Cnpj) +
           "\"><div class=\"head\"><h2><a href=\"" + InstallationLink(AView.Cnpj) + "\">" +
           HtmlEscape(AView.Name) + "</a></h2><span class=\"cnpj mono\">" +
           HtmlEscape(AView.Cnpj.empty() ? "no head-office CNPJ" : AView.Cnpj) + "</span>" + Badges(AView) +
           "</div>" + LastReportLine(AView) + ProgramTiles(AView) +
           CompaniesTable(AView.Latest.Companies, AView.ArrivalDay) + "</article>\n";
}

// What needs doing at this installation, one line each, for the summary at the top.
std::vector<std::string> Problems(const TInstallationView& AView) {
    std::vector<std::string> problems;
    if (AView.Silent)
        problems.push_back("no report for " + Duration(AView.SecondsSinceReport));
    for (const TProgramView& program : AView.Programs)
        if (program.Outdated)
            problems.push_back(program.Name + " " + Joined(program.Versions) + " (" + program.Offered +
                               " available)");
    if (AView.IbptExpired)
        problems.push_back("IBPT table expired at " + Companies(AView.IbptExpired));
    if (AView.IbptExpiring)
        problems.push_back("IBPT table expires within " + std::to_string(KIbptWarningDays) + " days at " +
                           Companies(AView.IbptExpiring));
    return problems;
}

// Where the overview shows installation AIndex: its anchor on the page that holds it.
std::string OverviewLink(std::size_t AIndex, std::size_t APageSize, std::size_t ACurrentPage) {
    const std::size_t page = AIndex / APageSize + 1;
    return (page == ACurrentPage ? "" : "/?page=" + std::to_string(page)) + "#installation-" +
           std::to_string(AIndex);
}

// The installations that need attention, the first KSummaryLimit of them by name.
std::string Summary(const std::vector<TInstallationView>& AViews, std::size_t APageSize, std::size_t APage) {
    std::string items;
    std::size_t needing = 0;
    for (std::size_t i = 0; i < AViews.size(); ++i) {
        const std::vector<std::string> problems = Problems(AViews[i]);
        if (problems.empty() || ++needing > KSummaryLimit)
            continue;
        std::string line;
        for (const std::string& problem : problems)
            line += (line.empty() ? "" : "; ") + problem;
        items += "<li><a href=\"" + OverviewLink(i, APageSize, APage) + "\">" + HtmlEscape(AViews[i].Name) +
                 "</a> <span class=\"mono\">" + HtmlEscape(AViews[i].Cnpj) +
                 "</span>: <span class=\"problem\">" + HtmlEscape(line) + "</span></li>";
    }
    if (needing == 0)
        return "<section class=\"summary clear\"><h2>All installations are up to date</h2></section>\n";
    if (needing > KSummaryLimit)
        items += "<li class=\"more\">and " +
                 Plural(static_cast<std::int64_t>(needing - KSummaryLimit), "more") +
                 " on the following pages</li>";
    return "<section class=\"summary\" data-attention=\"" + std::to_string(needing) + "\"><h2>" +
           Plural(static_cast<std::int64_t>(needing), "installation") + " need" + (needing == 1 ? "s" : "") +
           " attention</h2><ul>" + items + "</ul></section>\n";
}

std::string NowText(std::int64_t ANow) {
    const std::chrono::sys_seconds now{std::chrono::seconds{ANow}};
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(now)};
    const std::int64_t seconds = ANow % KSecondsPerDay;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d UTC", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(seconds / 3600), int(seconds / 60 % 60));
    return text;
}

std::string PageLinks(std::size_t APage, std::size_t APages) {
    if (APages == 1)
        return {};
    std::string html = "<nav class=\"pages\" data-page=\"" + std::to_string(APage) + "\" data-pages=\"" +
                       std::to_string(APages) + "\">";
    if (APage > 1)
        html += "<a href=\"/?page=" + std::to_string(APage - 1) + "\" rel=\"prev\">← Previous page</a> · ";
    html += "Page " + std::to_string(APage) + " of " + std::to_string(APages);
    if (APage < APages)
        html += " · <a href=\"/?page=" + std::to_string(APage + 1) + "\" rel=\"next\">Next page →</a>";
    return html + "</nav>\n";
}

// Every installation is weighed, so that those needing attention come first across the pages;
// only one page of them is written.
std::string OverviewPage(TStandInStore& AStore, const TDashboardOptions& AOptions,
                         std::int64_t ARequestedPage) {
    const std::int64_t now = NowSeconds();
    TOffers offers(AStore);
    std::vector<TInstallationView> views;
    for (TInstallationReport& report : AStore.LatestPerInstallation())
        views.push_back(ViewOf(std::move(report), offers, AOptions, now));
    std::stable_sort(views.begin(), views.end(), [](const TInstallationView& A, const TInstallationView& B) {
        return A.Severity() != B.Severity() ? A.Severity() > B.Severity() : A.Name < B.Name;
    });
    const std::size_t size = std::max<std::size_t>(AOptions.PageSize, 1);
    const std::size_t pages = std::max<std::size_t>((views.size() + size - 1) / size, 1);
    const std::size_t page = static_cast<std::size_t>(std::clamp<std::int64_t>(ARequestedPage, 1, pages));
    std::string html = PageStart("Installations — monitoring") + "<h1>Installations</h1><p class=\"meta\">" +
                       Plural(static_cast<std::int64_t>(views.size()), "installation") + " · shown at " +
                       NowText(now) + " · refreshes every minute · silent after " +
                       Duration(3 * AOptions.UploadIntervalMs / 1000) + " without a report</p>\n";
    if (views.empty())
        return html + "<p>No report has arrived yet.</p>" + PageEnd();
    html += Summary(views, size, page) + PageLinks(page, pages);
    for (std::size_t i = (page - 1) * size; i < std::min(views.size(), page * size); ++i)
        html += InstallationBlock(views[i], i);
    return html + PageLinks(page, pages) + PageEnd();
}

// --- The installation's page ---------------------------------------------------------------

// A member as the pages show it: date-times as the installation's local time.
std::string MemberText(const TOrderedJson& ACompany, const TCompanyMember& AMember) {
    const std::string text = Text(ACompany, AMember.Name);
    return AMember.Kind == TMemberKind::DateTime ? ShownLocalTime(text) : text;
}

// One row per member, one column per company: the members are many, the companies few.
std::string FullCompaniesTable(const TOrderedJson& ACompanies) {
    std::string html = "<div class=\"tablewrap\"><table class=\"details\"><tbody>";
    for (const TCompanyMember& member : KCompanyMembers) {
        html += "<tr><th>" + HtmlEscape(Label(member.Name)) + " <span class=\"mono\">" + member.Name +
                "</span></th>";
        for (const TOrderedJson& company : ACompanies)
            html += "<td>" + HtmlEscape(MemberText(company, member)) + "</td>";
        html += "</tr>";
    }
    return html + "</tbody></table></div>";
}

std::string CompanyName(const TOrderedJson& ACompany) {
    return Text(ACompany, "razao_social") + " (" + Text(ACompany, "empresaId") + ")";
}

// A company is one id in one company register: the databases of an installation number their
// companies each from 1, so the id alone names several.
std::pair<std::string, std::string> CompanyKey(const TOrderedJson& ACompany) {
    return {Text(ACompany, "empresaId"), Text(ACompany, "cnpj")};
}

std::vector<std::string> MemberChanges(const TOrderedJson& ABefore, const TOrderedJson& AAfter) {
    std::vector<std::string> changes;
    for (const TCompanyMember& member : KCompanyMembers) {
        const std::string was = MemberText(ABefore, member), is = MemberText(AAfter, member);
        if (was != is && std::string(member.Name) != "data_horario_ultima_atualizacao_dados")
            changes.push_back(CompanyName(AAfter) + ": " + Label(member.Name) + " " +
                              (was.empty() ? "(empty)" : was) + " → " + (is.empty() ? "(empty)" : is));
    }
    return changes;
}

// What differs from one report to the next; the time the data was read always does. Companies
// are paired by id and CNPJ, in their order when a pair comes more than once.
std::vector<std::string> Changes(const TOrderedJson& ABefore, const TOrderedJson& AAfter) {
    std::map<std::pair<std::string, std::string>, std::vector<const TOrderedJson*>> before;
    for (auto company = ABefore.rbegin(); company != ABefore.rend(); ++company)
        before[CompanyKey(*company)].push_back(&*company);
    std::vector<std::string> changes;
    for (const TOrderedJson& company : AAfter) {
        std::vector<const TOrderedJson*>& old = before[CompanyKey(company)];
        if (old.empty()) {
            changes.push_back("New company: " + CompanyName(company));
            continue;
        }
        for (std::string& change : MemberChanges(*old.back(), company))
            changes.push_back(std::move(change));
        old.pop_back();
    }
    for (const TOrderedJson& company : ABefore) {
        const std::vector<const TOrderedJson*>& unpaired = before[CompanyKey(company)];
        if (std::find(unpaired.begin(), unpaired.end(), &company) != unpaired.end())
            changes.push_back("No longer reported: " + CompanyName(company));
    }
    return changes;
}

std::string HistoryRow(const TInstallationReport& AReport, const TInstallationReport* APrevious) {
    std::string changes;
    if (!APrevious) {
        changes = "<li>First report</li>";
    } else {
        for (const std::string& change : Changes(APrevious->Companies, AReport.Companies))
            changes += "<li>" + HtmlEscape(change) + "</li>";
        if (changes.empty())
            changes = "<li>No changes</li>";
    }
    return "<tr data-report=\"" + std::to_string(AReport.ReportId) + "\">" +
           Cell("Received", HtmlEscape(ShownTime(AReport.ReceivedAt))) +
           Cell("From", HtmlEscape(AReport.Client)) +
           Cell("Companies", std::to_string(AReport.Companies.size())) +
           Cell("Changes", "<ul class=\"changes\">" + changes + "</ul>") +
           Cell("Report", "<a href=\"/report/" + std::to_string(AReport.ReportId) + ".json\">JSON</a>") +
           "</tr>";
}

std::string HistoryTable(const std::vector<TInstallationReport>& AHistory, bool AComplete) {
    std::string html =
        "<div class=\"tablewrap\"><table class=\"history stack\"><thead><tr><th>Received</th><th>From</th>"
        "<th>Companies</th><th>Changes from the report before</th><th>Report</th></tr></thead><tbody>";
    // Newest first; the oldest one fetched only serves as the "before" of the next when the
    // history goes back further.
    const std::size_t shown = AComplete ? AHistory.size() : AHistory.size() - 1;
    for (std::size_t i = AHistory.size(); i-- > AHistory.size() - shown;)
        html += HistoryRow(AHistory[i], i > 0 ? &AHistory[i - 1] : nullptr);
    return html + "</tbody></table></div>";
}

void InstallationPage(TStandInStore& AStore, const TDashboardOptions& AOptions, const Request& ARequest,
                      Response& AResponse) {
    const std::string cnpj = ARequest.get_param_value("cnpj");
    const std::vector<TInstallationReport> history = AStore.InstallationHistory(cnpj, KHistoryLimit + 1);
    if (!ARequest.has_param("cnpj") || history.empty()) {
        AResponse.status = 404;
        AResponse.set_content(PageStart("No such installation") +
                                  "<h1>No such installation</h1><p>No report names " + "the head office " +
                                  HtmlEscape(cnpj) + ". <a href=\"/\">All installations</a></p>" + PageEnd(),
                              "text/html; charset=utf-8");
        return;
    }
    TOffers offers(AStore);
    const TInstallationView view = ViewOf(history.back(), offers, AOptions, NowSeconds());
    const bool complete = history.size() <= KHistoryLimit;
    std::string html = PageStart(view.Name + " — monitoring") +
                       "<p><a href=\"/\">← All installations</a></p>" + InstallationBlock(view, 0);
    html +=
        "<h2>Report history</h2><p class=\"meta\">" +
        std::string(complete ? "Every report" : "The last " + std::to_string(KHistoryLimit) + " reports") +
        ", newest first.</p>" + HistoryTable(history, complete);
    html += "<h2>Latest report in full</h2><p><a href=\"/report/" + std::to_string(view.Latest.ReportId) +
            ".json\">The raw JSON of the latest report</a></p>" + FullCompaniesTable(view.Latest.Companies);
    AResponse.set_content(html + PageEnd(), "text/html; charset=utf-8");
}

void RawReport(TStandInStore& AStore, const Request& ARequest, Response& AResponse) {
    std::string body;
    if (!AStore.ReportBody(std::stoll(ARequest.matches[1].str()), body)) {
        AResponse.status = 404;
        AResponse.set_content("{\"error\":\"no such report\"}", "application/json");
        return;
    }
    AResponse.set_content(body, "application/json");
}

} // namespace

std::string HtmlEscape(const std::string& AText) {
    std::string escaped;
    escaped.reserve(AText.size());
    for (const char c : AText) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void AddDashboardRoutes(httplib::Server& AServer, TStandInStore& AStore, const TDashboardOptions& AOptions) {
    AServer.Get("/", [&AStore, AOptions](const Request& ARequest, Response& AResponse) {
        std::int64_t page = 1;
        try {
            page = ARequest.has_param("page") ? std::stoll(ARequest.get_param_value("page")) : 1;
        } catch (const std::exception&) {
        }
        AResponse.set_content(OverviewPage(AStore, AOptions, page), "text/html; charset=utf-8");
    });
    AServer.Get("/installation", [&AStore, AOptions](const Request& ARequest, Response& AResponse) {
        InstallationPage(AStore, AOptions, ARequest, AResponse);
    });
    AServer.Get(R"(/report/(\d{1,18})\.json)", [&AStore](const Request& ARequest, Response& AResponse) {
        RawReport(AStore, ARequest, AResponse);
    });
}

} // namespace standin
