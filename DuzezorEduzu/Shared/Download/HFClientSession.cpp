// The parts of HFClient that read the model registry: the shared session and the token's host.
#include "DuzezorEduzu/Shared/Download/HFClient.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "platform/net/URLComponents.h"

#include <string_view>
#include <variant>

namespace DuzezorEduzu {

namespace {

std::optional<platform::net::ProxySettings::Endpoint> endpoint(const ModelRegistry::ProxySettings &settings,
                                                               std::string_view enableKey,
                                                               std::string_view hostKey,
                                                               std::string_view portKey) {
    auto enable = settings.find(enableKey), host = settings.find(hostKey), port = settings.find(portKey);
    if (enable == settings.end() || host == settings.end() || port == settings.end())
        return std::nullopt;
    const bool *enabled = std::get_if<bool>(&enable->second);
    const std::string *name = std::get_if<std::string>(&host->second);
    const int *number = std::get_if<int>(&port->second);
    if (!enabled || !*enabled || !name || name->empty() || !number || *number <= 0)
        return std::nullopt;
    return platform::net::ProxySettings::Endpoint{*name, *number};
}

} // namespace

URLSessionConfiguration HFClient::makeSessionConfiguration() {
    URLSessionConfiguration configuration;
    if (auto settings = ModelRegistry::configureProxySettings()) {
        configuration.proxy.https =
            endpoint(*settings, ModelRegistry::kCFNetworkProxiesHTTPSEnable,
                     ModelRegistry::kCFNetworkProxiesHTTPSProxy, ModelRegistry::kCFNetworkProxiesHTTPSPort);
        configuration.proxy.http =
            endpoint(*settings, ModelRegistry::kCFNetworkProxiesHTTPEnable,
                     ModelRegistry::kCFNetworkProxiesHTTPProxy, ModelRegistry::kCFNetworkProxiesHTTPPort);
    }
    return configuration;
}

const URLSession &HFClient::session() {
    // Made once: a proxy set in the environment later does not change it.
    static const URLSession shared(makeSessionConfiguration());
    return shared;
}

void HFClient::authorize(platform::net::HttpRequest &request) {
    auto token = huggingFaceToken();
    if (!token)
        return;
    auto target = platform::net::URLComponents::parse(request.url);
    auto hub = platform::net::URLComponents::parse(ModelRegistry::baseURL());
    if (!target || !hub || !target->sameOrigin(*hub))
        return;
    request.headers.set("Authorization", "Bearer " + *token);
}

} // namespace DuzezorEduzu
