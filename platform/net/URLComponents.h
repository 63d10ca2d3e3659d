#pragma once
#include <optional>
#include <string>

namespace platform::net {

// An absolute URL taken apart. parse() accepts only absolute URLs with a scheme and a host.
struct URLComponents {
    std::string scheme; // lower case
    std::string host;   // lower case
    int port = 0;       // the scheme's default port when none is written
    bool explicitPort = false;
    std::string path;  // "/" when empty
    std::string query; // without "?"

    static std::optional<URLComponents> parse(const std::string &text);
    // Resolves a possibly relative reference against this base text.
    static std::optional<std::string> resolve(const std::string &base, const std::string &reference);

    // Same scheme, host and port: credentials for one may go to the other.
    bool sameOrigin(const URLComponents &other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

} // namespace platform::net
