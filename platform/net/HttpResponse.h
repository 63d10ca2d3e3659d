#pragma once
#include "platform/net/HttpHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

// Status line and header fields of the final (non-redirect) response.
struct HttpResponseHead {
    int statusCode = 0;
    HttpHeaders headers;
    std::string url; // the URL that answered, after redirects
    // The body length the server announced, when it announced a valid one.
    std::optional<std::int64_t> expectedContentLength;
};

struct HttpResponse {
    HttpResponseHead head;
    std::vector<std::uint8_t> body;
};

} // namespace platform::net
