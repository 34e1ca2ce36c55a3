// The monitoring side's view of the fleet, served by the stand-in web services: plain
// server-side HTML built from what the store holds, no scripts, refreshing itself every minute.
//
//   GET /[?page=<n>]                 one block per installation (the head-office CNPJ its
//                                    companies report), the installations that need attention
//                                    first, one page of PageSize at a time with links to the
//                                    others; the summary on top names the first 20 that need
//                                    attention and counts them all
//   GET /installation?cnpj=<cnpj>    that installation's companies in full and its report
//                                    history, with what changed from one report to the next
//   GET /report/<id>.json            the body of a stored report, as it was received
//
// Highlighted: an IBPT table that has expired or expires within 30 days of the installation's
// own date when it read the data, a suite program older than the highest version the catalogue
// offers that head office (read by the library's own catalogue reading and version parsing, so
// the page shows what an installation would decide), and an installation that has not reported
// for more than three upload intervals. Date-times of a report are the installation's local
// time and are shown without a zone. Every text that came in a report is HTML-escaped. The
// dashboard's requests are not recorded in the store.
#pragma once

#include "StandInStore.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace standin {

struct TDashboardOptions {
    // Watchwell's default upload interval; an installation is silent after three of them.
    std::int64_t UploadIntervalMs = 600000;
    // Installations on one page of the overview.
    std::size_t PageSize = 50;
};

void AddDashboardRoutes(httplib::Server& AServer, TStandInStore& AStore, const TDashboardOptions& AOptions);

// Text made safe to stand in HTML, in element content and in quoted attribute values.
std::string HtmlEscape(const std::string& AText);

} // namespace standin
