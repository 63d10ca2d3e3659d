#include "platform/net/URLComponents.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>

namespace platform::net {

namespace {

struct UrlHandle {
    CURLU *handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

std::optional<std::string> part(CURLU *handle, CURLUPart which, unsigned int flags = 0) {
    char *text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<URLComponents> URLComponents::parse(const std::string &text) {
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    UrlHandle url;
    if (!url.handle ||
        curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    URLComponents out;
    auto scheme = part(url.handle, CURLUPART_SCHEME);
    auto host = part(url.handle, CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    out.scheme = lower(*scheme);
    out.host = lower(*host);
    if (auto explicitPort = part(url.handle, CURLUPART_PORT)) {
        out.explicitPort = true;
        out.port = std::atoi(explicitPort->c_str());
    } else if (auto defaultPort = part(url.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        out.port = std::atoi(defaultPort->c_str());
    }
    auto path = part(url.handle, CURLUPART_PATH);
    if (path && !path->empty())
        out.path = std::move(*path);
    else
        out.path.assign(1, '/');
    out.query = part(url.handle, CURLUPART_QUERY).value_or("");
    return out;
}

std::optional<std::string> URLComponents::resolve(const std::string &base, const std::string &reference) {
    UrlHandle url;
    if (!url.handle ||
        curl_url_set(url.handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(url.handle, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return part(url.handle, CURLUPART_URL);
}

} // namespace platform::net
