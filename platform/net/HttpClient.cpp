#include "platform/net/HttpClient.h"

#include <stdexcept>
#include <string_view>

#include "platform/net/URLComponents.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <curl/curl.h>
#include <mutex>

namespace platform::net {

namespace {

// The time-out in whole milliseconds, 0 for none: 0 or less and NaN mean none, and so does a time too
// long for the clock (its cast would be undefined). A positive fraction of a millisecond is 1 ms, not none.
long timeoutMilliseconds(double seconds) {
    if (!(seconds > 0) || !(seconds < 1e12))
        return 0;
    return std::max(1L, static_cast<long>(seconds * 1000.0));
}

using Clock = std::chrono::steady_clock;

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::int64_t> parseContentLength(const HttpHeaders &headers) {
    if (auto encoding = headers.value("Transfer-Encoding"); encoding && !encoding->empty())
        return std::nullopt;
    auto value = headers.value("Content-Length");
    if (!value)
        return std::nullopt;
    std::string text = trim(*value);
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || length < 0)
        return std::nullopt;
    return length;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

URLError::Code classify(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return URLError::Code::notConnectedToInternet;
        return URLError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::Code::timedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLError::Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return URLError::Code::secureConnectionFailed;
    case CURLE_URL_MALFORMAT:
        return URLError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLError::Code::unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLError::Code::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        return URLError::Code::badServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLError::Code::cancelled;
    default:
        return URLError::Code::unknown;
    }
}

enum class Abort { none, cancelled, timedOut, refused, malformed };

// State of one hop (one request/response exchange).
struct Hop {
    const HttpClient::HeadHandler *onHead = nullptr;
    const HttpClient::DataHandler *onData = nullptr;
    bool followRedirects = true;
    std::string url;

    int status = 0;
    HttpHeaders headers;
    bool headComplete = false;
    bool redirect = false;
    bool delivered = false;
    HttpResponseHead head;
    Abort abort = Abort::none;
    std::atomic<Clock::rep> lastActivity{0};

    void touch() { lastActivity = Clock::now().time_since_epoch().count(); }
};

size_t onHeaderLine(char *buffer, size_t size, size_t count, void *context) {
    auto &hop = *static_cast<Hop *>(context);
    const size_t length = size * count;
    hop.touch();
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
        hop.headers = HttpHeaders();
        hop.headComplete = false;
        hop.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = line.substr(space + 1);
            std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), hop.status);
        }
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (hop.status >= 100 && hop.status < 200)
            return length; // interim answer: the real one follows
        hop.headComplete = true;
        if (hop.followRedirects && isRedirectStatus(hop.status) && hop.headers.contains("Location")) {
            hop.redirect = true;
            return length;
        }
        hop.head.statusCode = hop.status;
        hop.head.headers = hop.headers;
        hop.head.url = hop.url;
        hop.head.expectedContentLength = parseContentLength(hop.headers);
        if (!hop.head.expectedContentLength && hop.headers.contains("Content-Length") &&
            !hop.headers.contains("Transfer-Encoding")) {
            // A length that is not a valid 64-bit count would otherwise turn into "read until close".
            hop.abort = Abort::malformed;
            return 0;
        }
        hop.delivered = true;
        if (*hop.onHead && !(*hop.onHead)(hop.head)) {
            hop.abort = Abort::refused;
            return 0;
        }
        return length;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // Folded continuation of the previous field.
        if (!hop.headers.fields().empty()) {
            auto last = hop.headers.fields().back();
            hop.headers.remove(last.first);
            hop.headers.add(last.first, last.second + " " + trim(line));
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        hop.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return length;
}

size_t onBody(char *buffer, size_t size, size_t count, void *context) {
    auto &hop = *static_cast<Hop *>(context);
    const size_t length = size * count;
    hop.touch();
    if (hop.redirect)
        return length;
    if (!hop.delivered || hop.abort != Abort::none)
        return 0;
    if (*hop.onData && !(*hop.onData)(buffer, length)) {
        hop.abort = Abort::refused;
        return 0;
    }
    return length;
}

struct EasyHandle {
    CURL *handle = curl_easy_init();
    curl_slist *headers = nullptr;
    ~EasyHandle() {
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

struct MultiHandle {
    CURLM *handle = curl_multi_init();
    CURL *easy = nullptr;
    ~MultiHandle() {
        if (easy)
            curl_multi_remove_handle(handle, easy);
        curl_multi_cleanup(handle);
    }
};

std::string proxyFor(const ProxySettings &proxy, const std::string &scheme) {
    const auto &endpoint = scheme == "https" ? proxy.https : proxy.http;
    if (!endpoint || endpoint->host.empty() || endpoint->port <= 0)
        return std::string(); // an empty text disables every proxy, the environment's included
    std::string host = endpoint->host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(endpoint->port);
}

// Runs one exchange. Returns true when the answer was a redirect to follow.
bool runHop(Hop &hop, const HttpRequest &request, const HttpHeaders &headers, const std::string &scheme,
            std::stop_token stop) {
    EasyHandle easy;
    if (!easy.handle)
        throw URLError(URLError::Code::unknown, "curl_easy_init failed");
    CURL *h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const std::string proxy = proxyFor(request.proxy, scheme);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    const long timeoutMs = timeoutMilliseconds(request.timeoutSeconds);
    if (timeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(timeoutMs, 1L));
    for (const auto &[name, value] : headers.fields()) {
        // "Name;" is libcurl's way of sending a field with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);

    MultiHandle multi;
    if (!multi.handle)
        throw URLError(URLError::Code::unknown, "curl_multi_init failed");
    curl_multi_add_handle(multi.handle, h);
    multi.easy = h;

    std::atomic<bool> stopRequested{false};
    std::stop_callback onStop(stop, [&] {
        stopRequested = true;
        curl_multi_wakeup(multi.handle);
    });

    hop.touch();
    const auto timeout = std::chrono::milliseconds(timeoutMs);
    Abort abort = Abort::none;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi.handle, &running);
        if (running == 0)
            break;
        if (stopRequested) {
            abort = Abort::cancelled;
            break;
        }
        const auto idle = Clock::now() - Clock::time_point(Clock::duration(hop.lastActivity.load()));
        if (timeoutMs > 0 && idle >= timeout) {
            abort = Abort::timedOut;
            break;
        }
        auto wait = std::chrono::milliseconds(200);
        if (timeoutMs > 0)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(timeout - idle) +
                                      std::chrono::milliseconds(1));
        curl_multi_poll(multi.handle, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    if (abort == Abort::cancelled)
        throw URLError(URLError::Code::cancelled);
    if (abort == Abort::timedOut)
        throw URLError(URLError::Code::timedOut);

    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg *message = curl_multi_info_read(multi.handle, &pending))
        if (message->msg == CURLMSG_DONE && message->easy_handle == h)
            result = message->data.result;
    if (hop.abort == Abort::malformed)
        throw URLError(URLError::Code::badServerResponse, "invalid Content-Length");
    if (hop.abort == Abort::refused)
        throw URLError(URLError::Code::cancelled, "transfer refused by its receiver");
    if (stopRequested)
        throw URLError(URLError::Code::cancelled);
    if (result != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        throw URLError(classify(result, osErrno), curl_easy_strerror(result));
    }
    if (hop.redirect)
        return true;
    if (!hop.delivered)
        throw URLError(URLError::Code::badServerResponse, "no response head");
    return false;
}

} // namespace

HttpResponseHead HttpClient::stream(const HttpRequest &request, const HeadHandler &onHead,
                                    const DataHandler &onData, std::stop_token stop) {
    initialiseOnce();
    auto origin = URLComponents::parse(request.url);
    if (!origin)
        throw URLError(URLError::Code::badURL, request.url);
    if (origin->scheme != "http" && origin->scheme != "https")
        throw URLError(URLError::Code::unsupportedURL, origin->scheme);
    // A line break would end the field and send the rest as fields of its own (a token read from a
    // file with its line end, say); a NUL would cut it short. Neither belongs in a field, so nothing is sent.
    constexpr std::string_view forbidden("\r\n\0", 3);
    for (const auto &[name, value] : request.headers.fields())
        if (name.find_first_of(forbidden) != std::string::npos ||
            value.find_first_of(forbidden) != std::string::npos) {
            std::string shown;
            for (char c : name)
                shown += (c == '\r' || c == '\n' || c == '\0') ? '?' : c;
            throw std::invalid_argument("HTTP header field " + shown +
                                        " holds a line break or NUL character; the request was not sent");
        }

    HttpHeaders headers = request.headers;
    std::string url = request.url;
    URLComponents current = *origin;
    for (int redirects = 0;; ++redirects) {
        if (stop.stop_requested())
            throw URLError(URLError::Code::cancelled);
        Hop hop;
        hop.onHead = &onHead;
        hop.onData = &onData;
        hop.followRedirects = request.followRedirects;
        hop.url = url;
        if (!runHop(hop, request, headers, current.scheme, stop))
            return hop.head;
        if (redirects >= request.maxRedirects)
            throw URLError(URLError::Code::httpTooManyRedirects);
        auto next = URLComponents::resolve(url, *hop.headers.value("Location"));
        auto parsed = next ? URLComponents::parse(*next) : std::nullopt;
        if (!parsed)
            throw URLError(URLError::Code::badServerResponse, "redirect to an invalid location");
        if (parsed->scheme != "http" && parsed->scheme != "https")
            throw URLError(URLError::Code::unsupportedURL, parsed->scheme);
        // The bearer token belongs to the first origin only; once a hop leaves it, it stays dropped.
        if (!parsed->sameOrigin(*origin))
            headers.remove("Authorization");
        url = *next;
        current = *parsed;
    }
}

HttpResponse HttpClient::fetch(const HttpRequest &request, std::stop_token stop) {
    HttpResponse response;
    response.head = stream(
        request,
        [&](const HttpResponseHead &head) {
            // Room for the announced body up front, so a large one is not copied on every regrowth;
            // capped, since the announcement is the server's word.
            constexpr std::int64_t reserveCap = std::int64_t{256} << 20;
            if (head.expectedContentLength && *head.expectedContentLength > 0)
                response.body.reserve(
                    static_cast<std::size_t>(std::min(*head.expectedContentLength, reserveCap)));
            return true;
        },
        [&](const char *data, std::size_t size) {
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
            response.body.insert(response.body.end(), bytes, bytes + size);
            return true;
        },
        stop);
    return response;
}

} // namespace platform::net
