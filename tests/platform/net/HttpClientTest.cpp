#include "platform/net/HttpClient.h"
#include "platform/net/URLError.h"
#include "tests/support/ScopedEnv.h"
#include <list>

#include "tests/support/LocalHub.h"
#include "tests/support/LocalHubRawServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::net::HttpClient;
using platform::net::HttpRequest;
using platform::net::HttpResponseHead;
using platform::net::URLError;
using test_support::LocalHub;
using test_support::LocalHubRawServer;

const std::string repo = "owner/model";

fs::path freshFolder() {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::temp_directory_path() / ("harkener-net-" + std::to_string(getpid()) + "-" +
                                                   info->test_suite_name() + "-" + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

class HttpClientTest : public testing::Test {
protected:
    fs::path folder = freshFolder();
    LocalHub hub{folder / "hub"};
    ~HttpClientTest() override { fs::remove_all(folder); }

    HttpRequest requestFor(const std::string &file) {
        HttpRequest request;
        request.url = hub.baseURL() + LocalHub::resolvePath(repo, "main", file);
        request.timeoutSeconds = 10;
        return request;
    }

    URLError::Code failureOf(const HttpRequest &request) {
        try {
            HttpClient::fetch(request);
        } catch (const URLError &error) {
            return error.code();
        }
        ADD_FAILURE() << "request succeeded";
        return URLError::Code::unknown;
    }
};

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

TEST_F(HttpClientTest, StreamsBodyInChunksAfterTheHead) {
    const std::string content = pattern(3 * 1024 * 1024 + 17);
    hub.addFile(repo, "big.bin", content);
    std::string received;
    int heads = 0;
    auto head = HttpClient::stream(
        requestFor("big.bin"),
        [&](const HttpResponseHead &h) {
            ++heads;
            EXPECT_TRUE(received.empty());
            EXPECT_EQ(h.statusCode, 200);
            EXPECT_EQ(h.expectedContentLength, static_cast<std::int64_t>(content.size()));
            EXPECT_TRUE(h.headers.value("etag").has_value()); // any case
            return true;
        },
        [&](const char *data, std::size_t size) {
            received.append(data, size);
            return true;
        });
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head.statusCode, 200);
    EXPECT_EQ(received, content);
}

TEST_F(HttpClientTest, RangeAndIfRangeReachTheServer) {
    const std::string content = pattern(1000);
    hub.addFile(repo, "f.bin", content);
    auto first = HttpClient::fetch(requestFor("f.bin"));
    const std::string etag = *first.head.headers.value("ETag");

    HttpRequest request = requestFor("f.bin");
    request.headers.set("Range", "bytes=400-");
    request.headers.set("If-Range", etag);
    auto resumed = HttpClient::fetch(request);
    EXPECT_EQ(resumed.head.statusCode, 206);
    EXPECT_EQ(*resumed.head.headers.value("Content-Range"), "bytes 400-999/1000");
    EXPECT_EQ(std::string(resumed.body.begin(), resumed.body.end()), content.substr(400));

    auto log = hub.requestsFor(LocalHub::resolvePath(repo, "main", "f.bin"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].range.has_value());
    EXPECT_EQ(log[1].range, "bytes=400-");
    EXPECT_EQ(log[1].ifRange, etag);
}

// A header value from outside (a token from the environment) that holds a line break would end its
// field and inject the rest as fields of its own: such a request is refused before anything is sent.
TEST_F(HttpClientTest, FieldsWithLineBreaksOrNulAreNeverSent) {
    hub.addFile(repo, "f.bin", pattern(10));
    const std::pair<std::string, std::string> fields[] = {
        {"Authorization", "Bearer abc\r\nX-Injected: yes"},
        {"Authorization", "Bearer abc\n"},
        {"Authorization", "Bearer abc\r"},
        {"Authorization", std::string("Bearer abc\0def", 14)},
        {"X-Name\r\nX-Injected", "yes"},
    };
    for (const auto &[name, value] : fields) {
        HttpRequest request = requestFor("f.bin");
        request.headers.set(name, value);
        EXPECT_THROW(HttpClient::fetch(request), std::invalid_argument);
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HttpClientTest, NonSuccessStatusIsAnAnswerNotAFailure) {
    auto response = HttpClient::fetch(requestFor("missing.bin"));
    EXPECT_EQ(response.head.statusCode, 404);
    EXPECT_FALSE(response.body.empty());
}

TEST_F(HttpClientTest, AuthorizationFollowsRedirectsOnlyWithinTheOrigin) {
    hub.addFile(repo, "a.bin", "same-origin");
    LocalHub other(folder / "other");
    other.addFile(repo, "b.bin", "other-origin");
    const std::string a = LocalHub::resolvePath(repo, "main", "a.bin");
    const std::string b = LocalHub::resolvePath(repo, "main", "b.bin");
    hub.script("/moved-here", {LocalHub::Fault{.redirectTo = a}});
    hub.script("/moved-away", {LocalHub::Fault{.redirectTo = other.baseURL() + b}});
    // A hop that leaves the origin and comes back still carries no token.
    other.script("/back", {LocalHub::Fault{.redirectTo = hub.baseURL() + a}});
    hub.script("/away-and-back", {LocalHub::Fault{.redirectTo = other.baseURL() + "/back"}});

    auto fetchWithToken = [&](const std::string &path) {
        HttpRequest request;
        request.url = hub.baseURL() + path;
        request.headers.set("Authorization", "Bearer secret");
        request.headers.set("Range", "bytes=0-");
        auto response = HttpClient::fetch(request);
        EXPECT_EQ(response.head.statusCode, 206) << path;
        return std::string(response.body.begin(), response.body.end());
    };

    EXPECT_EQ(fetchWithToken("/moved-here"), "same-origin");
    auto kept = hub.requestsFor(a);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].authorization, "Bearer secret");
    EXPECT_EQ(kept[0].range, "bytes=0-");

    EXPECT_EQ(fetchWithToken("/moved-away"), "other-origin");
    auto dropped = other.requestsFor(b);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_FALSE(dropped[0].authorization.has_value());
    EXPECT_EQ(dropped[0].range, "bytes=0-");

    EXPECT_EQ(fetchWithToken("/away-and-back"), "same-origin");
    auto returned = hub.requestsFor(a);
    ASSERT_EQ(returned.size(), 2u);
    EXPECT_FALSE(returned[1].authorization.has_value());
}

TEST_F(HttpClientTest, RedirectLoopsEndWithTooManyRedirects) {
    hub.script("/loop", {LocalHub::Fault{.redirectTo = "/loop"}}, true);
    HttpRequest request;
    request.url = hub.baseURL() + "/loop";
    request.maxRedirects = 3;
    EXPECT_EQ(failureOf(request), URLError::Code::httpTooManyRedirects);
    EXPECT_EQ(hub.requestsFor("/loop").size(), 4u);
}

TEST_F(HttpClientTest, ProxyComesOnlyFromTheRequest) {
    hub.addFile(repo, "f.bin", "direct");
    std::list<test_support::ScopedEnv> guards;
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        guards.emplace_back(name);
        setenv(name, "http://127.0.0.1:9", 1);
    }
    for (const char *name : {"no_proxy", "NO_PROXY"}) {
        guards.emplace_back(name);
        unsetenv(name);
    }
    auto direct = HttpClient::fetch(requestFor("f.bin"));
    EXPECT_EQ(std::string(direct.body.begin(), direct.body.end()), "direct");

    // The hub itself plays the proxy: it sees the absolute target of a host that never resolves.
    HttpRequest request;
    request.url = "http://model-hub.invalid/through/proxy";
    request.proxy.http = platform::net::ProxySettings::Endpoint{"127.0.0.1", hub.port()};
    request.timeoutSeconds = 10;
    auto proxied = HttpClient::fetch(request);
    EXPECT_EQ(proxied.head.statusCode, 404);
    auto log = hub.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().path.find("/through/proxy"), std::string::npos) << log.back().path;
}

int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(HttpClientTest, TransportFailuresKeepTheirCategory) {
    hub.addFile(repo, "f.bin", pattern(100000));
    const std::string path = LocalHub::resolvePath(repo, "main", "f.bin");

    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    EXPECT_EQ(failureOf(refused), URLError::Code::cannotConnectToHost);

    hub.script(path, {LocalHub::Fault{.cutAfter = 5000}});
    EXPECT_EQ(failureOf(requestFor("f.bin")), URLError::Code::networkConnectionLost);

    hub.script(path, {LocalHub::Fault{.silent = true}});
    HttpRequest quiet = requestFor("f.bin");
    quiet.timeoutSeconds = 0.2;
    EXPECT_EQ(failureOf(quiet), URLError::Code::timedOut);

    HttpRequest tls;
    tls.url = "https://127.0.0.1:" + std::to_string(hub.port()) + path;
    EXPECT_EQ(failureOf(tls), URLError::Code::secureConnectionFailed);

    HttpRequest ftp;
    ftp.url = "ftp://127.0.0.1/x";
    EXPECT_EQ(failureOf(ftp), URLError::Code::unsupportedURL);
    hub.releaseHeld();
}

// A time-out below one millisecond once became no time-out at all, and one past the clock's range
// became whatever its undefined cast gave.
TEST_F(HttpClientTest, TimeOutsAtTheEndsOfTheirRange) {
    hub.addFile(repo, "f.bin", "x");
    const std::string path = LocalHub::resolvePath(repo, "main", "f.bin");
    for (const double seconds : {0.0004}) {
        SCOPED_TRACE(seconds);
        hub.script(path, {LocalHub::Fault{.silent = true}});
        HttpRequest quiet = requestFor("f.bin");
        quiet.timeoutSeconds = seconds;
        auto outcome = std::async(std::launch::async, [&] { return failureOf(quiet); });
        if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no time-out";
            hub.releaseHeld();
        }
        EXPECT_EQ(outcome.get(), URLError::Code::timedOut);
        hub.releaseHeld();
    }
    // A request that timed out before it reached the hub leaves its silent answer unused: drop it, so
    // the requests below are answered.
    hub.script(path, {});
    // Longer than any clock, or none: the answer is simply awaited.
    for (const double seconds : {1e300, std::numeric_limits<double>::infinity(), 0.0, -1.0,
                                 std::numeric_limits<double>::quiet_NaN()}) {
        HttpRequest request = requestFor("f.bin");
        request.timeoutSeconds = seconds;
        EXPECT_EQ(HttpClient::fetch(request).body, std::vector<std::uint8_t>{'x'}) << seconds;
    }
}

TEST_F(HttpClientTest, StopRequestCancelsAWaitingTransferPromptly) {
    hub.addFile(repo, "f.bin", "x");
    const std::string path = LocalHub::resolvePath(repo, "main", "f.bin");
    hub.script(path, {LocalHub::Fault{.silent = true}});
    std::stop_source stop;
    std::thread canceller([&] {
        // Once the hub holds the request, the transfer is waiting for an answer.
        EXPECT_TRUE(hub.waitForRequests(path, 1)) << "the request never reached the hub";
        stop.request_stop();
    });
    // The request's own time-out lies far beyond the bound, so only the stop can end it within it.
    HttpRequest request = requestFor("f.bin");
    request.timeoutSeconds = 120;
    const auto started = std::chrono::steady_clock::now();
    try {
        HttpClient::fetch(request, stop.get_token());
        ADD_FAILURE() << "request succeeded";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::Code::cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    canceller.join();
    hub.releaseHeld();
}

TEST_F(HttpClientTest, ReceiverRefusalCancels) {
    hub.addFile(repo, "f.bin", pattern(2 * 1024 * 1024));
    auto refuseWith = [&](bool head, bool data) {
        try {
            HttpClient::stream(
                requestFor("f.bin"), [&](const HttpResponseHead &) { return head; },
                [&](const char *, std::size_t) { return data; });
        } catch (const URLError &error) {
            return error.code();
        }
        return URLError::Code::unknown;
    };
    EXPECT_EQ(refuseWith(false, true), URLError::Code::cancelled);
    EXPECT_EQ(refuseWith(true, false), URLError::Code::cancelled);
}

TEST(HttpClientRawTest, MalformedLengthsAreFailuresNotShortBodies) {
    struct Case {
        const char *name;
        std::string reply;
        URLError::Code code;
    };
    const std::vector<Case> cases = {
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc",
         URLError::Code::badServerResponse},
        {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc",
         URLError::Code::badServerResponse},
        {"huge length, short body", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775000\r\n\r\nabc",
         URLError::Code::networkConnectionLost},
        {"garbage head", "NOT HTTP AT ALL\r\n\r\n", URLError::Code::unsupportedURL},
    };
    for (const auto &c : cases) {
        LocalHubRawServer server(c.reply);
        HttpRequest request;
        request.url = server.baseURL() + "/f";
        request.timeoutSeconds = 5;
        try {
            HttpClient::fetch(request);
            ADD_FAILURE() << c.name << ": request succeeded";
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), c.code) << c.name << ": " << error.what();
        }
    }
}

} // namespace
