#pragma once
#include <optional>
#include <string>

namespace platform::net {

// Proxies chosen by the caller, one per request scheme. Anything not set here means a direct
// connection: the transport's own proxy environment variables are never consulted.
struct ProxySettings {
    struct Endpoint {
        std::string host;
        int port = 0;
        bool operator==(const Endpoint &) const = default;
    };
    std::optional<Endpoint> https;
    std::optional<Endpoint> http;
    bool operator==(const ProxySettings &) const = default;
};

} // namespace platform::net
