#include "Vanteo.Utils.Http.h"
#include "Vanteo.Controllers.Config.h"

#include "platform/Format.h"
#include "platform/TestBuild.h"

#include <array>

namespace Vanteo {

namespace {

struct TBaseUrls {
    std::string Catalogue;
    std::string Monitoring;
};

const std::array<TBaseUrls, 2> KBaseUrls = {
    TBaseUrls{VANTEO_CATALOGUE_URL_DEBUG, VANTEO_MONITORING_URL_DEBUG},
    TBaseUrls{VANTEO_CATALOGUE_URL_RELEASE, VANTEO_MONITORING_URL_RELEASE},
};

std::array<TBaseUrls, 2>& BaseUrlOverrides() {
    static std::array<TBaseUrls, 2> overrides;
    return overrides;
}

std::optional<platform::THttpLimits>& LimitsOverride() {
    static std::optional<platform::THttpLimits> limits;
    return limits;
}

// Builds for testing: VANTEO_DEBUG_BASE_URL moves both Debug addresses, so end-to-end tests
// and demonstrations run the stand-in web services on a port of their choosing. Empty when
// unset, and always in a product build.
std::string DebugBaseUrlFromEnvironment() {
    std::string url = platform::TestSetting("VANTEO_DEBUG_BASE_URL");
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::size_t Index(TEnvironment AEnvironment) {
    return static_cast<std::size_t>(EnvironmentToInteger(AEnvironment));
}

// The build's address of an environment, unless a test build's environment moves it.
std::string BuiltBaseUrl(TEnvironment AEnvironment, std::string TBaseUrls::*AService) {
    if (AEnvironment == TEnvironment::Debug) {
        std::string moved = DebugBaseUrlFromEnvironment();
        if (!moved.empty())
            return moved;
    }
    return KBaseUrls[Index(AEnvironment)].*AService;
}

platform::THttpLimits Limits() {
    return LimitsOverride().value_or(KHttpLimits);
}

// The text as the catalogue's address carries it: only what cannot stand in a path is
// encoded (blanks, "?", "#", "%", controls, non-ASCII bytes); a CNPJ's "." "/" "-" go as
// written, because the maker's server expects that form and many servers refuse "%2F".
std::string PathText(const std::string& AText) {
    std::string text;
    for (unsigned char c : AText) {
        if (c <= 0x20 || c >= 0x7F || c == '?' || c == '#' || c == '%')
            text += platform::Format("%%%.2X", {c});
        else
            text += static_cast<char>(c);
    }
    return text;
}

// The proxy of the configuration, read afresh; none when it is not active.
std::optional<platform::THttpProxy> ConfiguredProxy() {
    const std::unique_ptr<TConfigEntity> config = ConfigController().Get();
    const TProxyConfigEntity& proxy = config->Proxy();
    if (!proxy.Active)
        return std::nullopt;
    return platform::THttpProxy{proxy.Address, proxy.Port, proxy.Username, proxy.Password};
}

std::string ErrorText(const platform::Exception& AError) {
    return platform::Format("Error on request: %s - %s", {AError.ClassName(), AError.Message()});
}

} // namespace

TPostJsonResult PostJson(const std::string& AUrl, const TJsonContractBase& AObject) {
    platform::THttpRequest request;
    request.Method = "POST";
    request.Url = AUrl;
    request.Headers = {{"Content-Type", "application/json; charset=utf-8"},
                       {"Content-Encoding", "utf-8"},
                       {"Accept", "application/json"},
                       {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}};
    // The writer's text is plain ASCII, so it is its own UTF-8 encoding.
    request.Body = AObject.ToJson();
    request.Limits = Limits();
    try {
        platform::THttpResponse response = platform::HttpRequest(request);
        return {std::move(response.Body), true, response.StatusCode};
    } catch (const platform::EHttpStatusError& E) {
        return {ErrorText(E), false, E.StatusCode()};
    } catch (const platform::Exception& E) {
        return {ErrorText(E), false, 0};
    }
}

std::string HttpGet(const std::string& AUrl) {
    platform::THttpRequest request;
    request.Url = AUrl;
    request.Proxy = ConfiguredProxy();
    request.Limits = Limits();
    return platform::HttpRequest(request).Body;
}

std::string CatalogueBaseUrl(TEnvironment AEnvironment) {
    const std::size_t index = Index(AEnvironment);
    const std::string& overridden = BaseUrlOverrides()[index].Catalogue;
    return overridden.empty() ? BuiltBaseUrl(AEnvironment, &TBaseUrls::Catalogue) : overridden;
}

std::string MonitoringBaseUrl(TEnvironment AEnvironment) {
    const std::size_t index = Index(AEnvironment);
    const std::string& overridden = BaseUrlOverrides()[index].Monitoring;
    return overridden.empty() ? BuiltBaseUrl(AEnvironment, &TBaseUrls::Monitoring) : overridden;
}

std::string CatalogueUrl(TEnvironment AEnvironment, const std::string& ACnpj) {
    return platform::Format("%s/api/arquivos/%s/1/vanteo", {CatalogueBaseUrl(AEnvironment), PathText(ACnpj)});
}

std::string MonitoringUrl(TEnvironment AEnvironment) {
    return platform::Format("%s/api/Monitoramento/Empresas", {MonitoringBaseUrl(AEnvironment)});
}

void SetBaseUrlOverride(TEnvironment AEnvironment, std::string ACatalogue, std::string AMonitoring) {
    BaseUrlOverrides()[Index(AEnvironment)] = {std::move(ACatalogue), std::move(AMonitoring)};
}

void SetHttpLimitsOverride(std::optional<platform::THttpLimits> ALimits) {
    LimitsOverride() = ALimits;
}

} // namespace Vanteo
