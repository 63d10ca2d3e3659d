#pragma once
#include "platform/net/HttpHeaders.h"
#include "platform/net/ProxySettings.h"

#include <string>

namespace platform::net {

// One GET request.
struct HttpRequest {
    std::string url;
    HttpHeaders headers;
    // Longest time without any bytes arriving (connection set-up included) before the request
    // fails with URLError::Code::timedOut.
    double timeoutSeconds = 60;
    bool followRedirects = true;
    int maxRedirects = 10;
    ProxySettings proxy;
};

} // namespace platform::net
