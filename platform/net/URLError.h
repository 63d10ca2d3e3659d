#pragma once
#include <stdexcept>
#include <string>

namespace platform::net {

// Transport failure of a URL load. The codes keep the platform's documented URL-loading values so
// that retry decisions can tell time-outs, lookups, lost connections and cancellations apart.
class URLError : public std::runtime_error {
public:
    enum class Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        secureConnectionFailed = -1200,
    };

    explicit URLError(Code code, const std::string &detail = {});

    Code code() const noexcept { return code_; }
    int rawValue() const noexcept { return static_cast<int>(code_); }
    const std::string &detail() const noexcept { return detail_; }

    static std::string description(Code code);

private:
    Code code_;
    std::string detail_;
};

} // namespace platform::net
