// The system's two web-service operations and the addresses they go to: the monitoring
// upload (PostJson, never through a proxy, failures turned into a text) and the update
// catalogue's request (HttpGet, through the configured proxy, failures raised).
#pragma once

#include "Vanteo.Enumerators.Environment.h"
#include "Vanteo.Json.JsonContracts.h"
#include "platform/Http.h"

#include <optional>
#include <string>

namespace Vanteo {

// The bounds of every request: a server that never answers cannot hold a service's worker,
// and an answer without end cannot exhaust its memory.
inline constexpr platform::THttpLimits KHttpLimits{10000, 30000, 8 * 1024 * 1024};

// The outcome of PostJson.
struct TPostJsonResult {
    // The response body; when the request failed, "Error on request: <class> - <message>".
    std::string Text;
    // The request reached the server and its answer had a status in 200-299.
    bool Delivered = false;
    // The status of the server's answer (an error status included); 0 when none came.
    int StatusCode = 0;
};

// POSTs AObject's JSON text (UTF-8) to AUrl, direct, with the headers the monitoring service
// expects. Failures of the request never raise; other exceptions pass on.
TPostJsonResult PostJson(const std::string& AUrl, const TJsonContractBase& AObject);

// GETs AUrl and answers the response body, through the proxy of the configuration when it
// is active. Every failure is raised: EHttpError and its kinds, the configuration's errors.
std::string HttpGet(const std::string& AUrl);

// The base addresses of the two services for an environment, without a trailing "/" (set
// when the system is built; a build for testing takes both Debug addresses from the
// environment variable VANTEO_DEBUG_BASE_URL when it is set).
std::string CatalogueBaseUrl(TEnvironment AEnvironment);
std::string MonitoringBaseUrl(TEnvironment AEnvironment);

// "<catalogue base>/api/arquivos/<cnpj>/1/vanteo" with the CNPJ as written ("/" included);
// only blanks, "?", "#", "%", controls and non-ASCII bytes are percent-encoded.
std::string CatalogueUrl(TEnvironment AEnvironment, const std::string& ACnpj);
// "<monitoring base>/api/Monitoramento/Empresas".
std::string MonitoringUrl(TEnvironment AEnvironment);

// Test seams: point an environment's addresses elsewhere (empty texts restore the build's),
// and run requests with other bounds (none restores KHttpLimits).
void SetBaseUrlOverride(TEnvironment AEnvironment, std::string ACatalogue, std::string AMonitoring);
void SetHttpLimitsOverride(std::optional<platform::THttpLimits> ALimits);

} // namespace Vanteo
