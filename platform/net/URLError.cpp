#include "platform/net/URLError.h"

namespace platform::net {

std::string URLError::description(Code code) {
    switch (code) {
    case Code::cancelled:
        return "The request was cancelled.";
    case Code::badURL:
        return "The URL is not valid.";
    case Code::timedOut:
        return "The request timed out.";
    case Code::unsupportedURL:
        return "The URL scheme is not supported.";
    case Code::cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case Code::cannotConnectToHost:
        return "Could not connect to the server.";
    case Code::networkConnectionLost:
        return "The network connection was lost.";
    case Code::dnsLookupFailed:
        return "The host name lookup failed.";
    case Code::httpTooManyRedirects:
        return "Too many HTTP redirects.";
    case Code::resourceUnavailable:
        return "The resource is unavailable.";
    case Code::notConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case Code::badServerResponse:
        return "The server returned a bad response.";
    case Code::secureConnectionFailed:
        return "A TLS error occurred and a secure connection could not be made.";
    case Code::unknown:
        break;
    }
    return "An unknown network error occurred.";
}

URLError::URLError(Code code, const std::string &detail)
    : std::runtime_error(description(code)), code_(code), detail_(detail) {}

} // namespace platform::net
