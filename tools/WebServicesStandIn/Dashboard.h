// The monitoring side's view of the fleet, served by the stand-in web services: plain
// server-side HTML built from what the store holds, no scripts, refreshing itself every minute.
//
//   GET /                            one block per installation (the head-office CNPJ its
//                                    companies report), the installations that need attention
//                                    first
//   GET /installation?cnpj=<cnpj>    that installation's companies in full and its report
//                                    history, with what changed from one report to the next
//   GET /report/<id>.json            the body of a stored report, as it was received
//
// Highlighted: an IBPT table that has expired or expires within 30 days, a suite program older
// than the highest version the catalogue offers that head office, and an installation that
// has not reported for more than three upload intervals. Every text that came in a report is
// HTML-escaped. The dashboard's requests are not recorded in the store.
#pragma once

#include "StandInStore.h"

#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace standin {

struct TDashboardOptions {
    // Watchwell's default upload interval; an installation is silent after three of them.
    std::int64_t UploadIntervalMs = 600000;
};

void AddDashboardRoutes(httplib::Server& AServer, TStandInStore& AStore, const TDashboardOptions& AOptions);

// Text made safe to stand in HTML, in element content and in quoted attribute values.
std::string HtmlEscape(const std::string& AText);

} // namespace standin
