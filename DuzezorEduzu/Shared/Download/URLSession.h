#pragma once
#include "platform/net/HttpClient.h"
#include "platform/net/ProxySettings.h"

#include <filesystem>
#include <stop_token>
#include <utility>

namespace DuzezorEduzu {

// How a session's requests travel: the proxies every request of the session uses.
struct URLSessionConfiguration {
    platform::net::ProxySettings proxy;
    bool operator==(const URLSessionConfiguration &) const = default;
};

// A set of requests that share a configuration. Stateless apart from it, so safe to share. Every transfer
// of the library goes through here and takes its caller's stop: a transfer ended by that stop (or torn
// down as cancelled) surfaces as CancellationError, whatever the transport said.
class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration = {})
        : configuration_(std::move(configuration)) {}

    const URLSessionConfiguration &configuration() const { return configuration_; }

    // The whole body in memory.
    platform::net::HttpResponse data(platform::net::HttpRequest request, std::stop_token stop) const;
    // The body streamed to the handlers.
    platform::net::HttpResponseHead stream(platform::net::HttpRequest request,
                                           const platform::net::HttpClient::HeadHandler &onHead,
                                           const platform::net::HttpClient::DataHandler &onData,
                                           std::stop_token stop) const;
    // The body in a fresh temporary file that the caller owns (and must move or delete).
    std::pair<std::filesystem::path, platform::net::HttpResponseHead>
    download(platform::net::HttpRequest request, std::stop_token stop) const;

private:
    URLSessionConfiguration configuration_;
};

} // namespace DuzezorEduzu
