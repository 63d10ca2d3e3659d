#pragma once
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"

#include <cstddef>
#include <functional>
#include <stop_token>

namespace platform::net {

// HTTP(S) GET over libcurl. Redirects are followed here rather than by libcurl so that the
// "Authorization" header is dropped as soon as a hop leaves the origin of the first request.
// Proxies come only from HttpRequest::proxy. Failures throw URLError.
class HttpClient {
public:
    // Called once with the final response head; answering false cancels the transfer.
    using HeadHandler = std::function<bool(const HttpResponseHead &)>;
    // Called for each body chunk as it arrives; answering false cancels the transfer.
    using DataHandler = std::function<bool(const char *data, std::size_t size)>;

    // Streams one GET. Returns the final head once the body has been delivered completely.
    // A stop request cancels promptly, from any thread.
    static HttpResponseHead stream(const HttpRequest &request, const HeadHandler &onHead,
                                   const DataHandler &onData, std::stop_token stop = {});

    // GET with the whole body in memory (small resources only).
    static HttpResponse fetch(const HttpRequest &request, std::stop_token stop = {});
};

} // namespace platform::net
