#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"

#include "DownloadTestSupport.h"

#include <gtest/gtest.h>

namespace {

using download_test::EnvVar;
using DuzezorEduzu::DownloadError;
using DuzezorEduzu::HFClient;
using platform::net::HttpResponseHead;

HttpResponseHead withHeader(const std::string &name, const std::string &value) {
    HttpResponseHead head;
    head.statusCode = 200;
    head.url = "https://hub.example/api/models/o/r/tree/main";
    head.headers.add(name, value);
    return head;
}

TEST(HFClient, NextPageLinkReading) {
    struct Case {
        const char *link;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {R"(<https://hub.example/p2>; rel="next")", "https://hub.example/p2"},
        {R"(<https://hub.example/p0>; rel="prev", <https://hub.example/p2>; REL=Next)",
         "https://hub.example/p2"},
        {R"(<https://hub.example/p0>; rel="prev")", std::nullopt},
        {R"(rel="next")", std::nullopt},
        {R"(<https://hub.example/p2?cursor=a,b&x=1>; rel="next")", "https://hub.example/p2?cursor=a,b&x=1"},
        {R"(<https://hub.example/p2>; rel=next)", "https://hub.example/p2"},
        {R"(<https://hub.example/p2>; rel="last next")", "https://hub.example/p2"},
        {R"(<https://hub.example/p2>; title="x"; rel="next"; type=json)", "https://hub.example/p2"},
        {R"(<https://hub.example/p2; rel="next")", std::nullopt}, // no closing bracket
        {R"(<https://hub.example/p2>; rel="nextpage")", std::nullopt},
        {R"(<?cursor=2>; rel="next")", "https://hub.example/api/models/o/r/tree/main?cursor=2"},
        {R"(<>; rel="next", )", "https://hub.example/api/models/o/r/tree/main"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HFClient::nextPageURL(withHeader("Link", c.link)), c.next) << c.link;
    EXPECT_EQ(HFClient::nextPageURL(HttpResponseHead{}), std::nullopt);
}

TEST(HFClient, HtmlSniffingAndJsonCheck) {
    EXPECT_TRUE(HFClient::looksLikeHTML("\n\n  <!DOCTYPE HTML><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?><Error/>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("\xEF\xBF\xBF\xFF<html>") == false);
    EXPECT_FALSE(HFClient::looksLikeHTML("[{\"path\":\"a\"}]"));
    EXPECT_FALSE(HFClient::looksLikeHTML(""));

    EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", ""));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("  {}", "x"));
    try {
        HFClient::validateJSONResponse("\n<h1>Service unavailable</h1>", "Decoder.mlmodelc");
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::htmlErrorResponse);
        EXPECT_EQ(error.path(), "Decoder.mlmodelc");
        EXPECT_EQ(error.snippet(), "<h1>Service unavailable</h1>");
    }
    // A snippet keeps 100 characters, not 100 bytes.
    std::string accented;
    for (int i = 0; i < 150; ++i)
        accented += "\xC3\xA9";
    try {
        HFClient::validateJSONResponse("<p>" + accented, "");
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.snippet(), "<p>" + accented.substr(0, 97 * 2));
    }
    // Invalid UTF-8 within the first 512 bytes: judged by the sniffer alone, with an empty snippet.
    try {
        HFClient::validateJSONResponse("<!doctype html>\xFF", "");
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.snippet(), "");
    }
    EXPECT_NO_THROW(HFClient::validateJSONResponse("\xFF<p>", ""));
}

TEST(HFClient, RetryAfterSecondsAndDates) {
    const auto now = std::chrono::system_clock::from_time_t(784111777); // Sun, 06 Nov 1994 08:49:37 GMT
    auto wait = [&](const std::string &value) {
        return HFClient::retryAfter(withHeader("Retry-After", value), now);
    };
    EXPECT_EQ(wait("7"), 7.0);
    EXPECT_EQ(wait("1.5"), 1.5);
    EXPECT_EQ(wait("-3"), 0.0);
    EXPECT_EQ(wait("2e1"), 20.0);
    EXPECT_EQ(wait("Sun, 06 Nov 1994 08:50:07 GMT"), 30.0);
    EXPECT_EQ(wait("Sun, 06 Nov 1994 08:00:00 GMT"), 0.0);
    // Years the clock cannot hold: long past waits nothing, far future waits its distance.
    EXPECT_EQ(wait("Wed, 21 Oct 1025 07:28:00 GMT"), 0.0);
    EXPECT_GT(wait("Fri, 31 Dec 9999 23:59:59 GMT").value_or(0), 2.5e11);
    EXPECT_EQ(wait("soon"), std::nullopt);
    EXPECT_EQ(wait(" 7"), std::nullopt);
    EXPECT_EQ(wait("7 "), std::nullopt);
    EXPECT_EQ(wait("Sun, 06 Nov 1994 08:50:07"), std::nullopt);
    EXPECT_EQ(HFClient::retryAfter(HttpResponseHead{}, now), std::nullopt);
}

TEST(HFClient, TokenOrderAndTheHubsOwnOrigin) {
    EnvVar a("HF_TOKEN", ""), b("HUGGING_FACE_HUB_TOKEN", "second"), c("HUGGINGFACEHUB_API_TOKEN", "third");
    EnvVar base("REGISTRY_URL", "http://127.0.0.1:8000");
    EXPECT_EQ(HFClient::huggingFaceToken(), "");
    platform::net::HttpRequest request;
    request.url = "http://127.0.0.1:8000/api/models/o/r/tree/main";
    HFClient::authorize(request);
    EXPECT_EQ(request.headers.value("Authorization"), "Bearer ");

    unsetenv("HF_TOKEN");
    EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    for (const char *elsewhere :
         {"http://127.0.0.1:8001/x", "https://127.0.0.1:8000/x", "http://cdn.example/x"}) {
        platform::net::HttpRequest other;
        other.url = elsewhere;
        HFClient::authorize(other);
        EXPECT_FALSE(other.headers.contains("Authorization")) << elsewhere;
    }
    unsetenv("HUGGING_FACE_HUB_TOKEN");
    unsetenv("HUGGINGFACEHUB_API_TOKEN");
    EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
}

} // namespace

namespace {

TEST(HFClient, SessionProxiesComeFromTheRegistrysVariables) {
    EnvVar https("https_proxy", "http://127.0.0.1:3128"), http("http_proxy", "http://proxy.local"),
        upper("HTTPS_PROXY", "http://127.0.0.1:9999");
    testing::internal::CaptureStderr();
    auto configuration = HFClient::makeSessionConfiguration();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(configuration.proxy.https.has_value());
    EXPECT_EQ(configuration.proxy.https->host, "127.0.0.1");
    EXPECT_EQ(configuration.proxy.https->port, 3128);
    EXPECT_FALSE(configuration.proxy.http.has_value()); // no port: refused by the registry

    unsetenv("https_proxy");
    unsetenv("http_proxy");
    EXPECT_EQ(HFClient::makeSessionConfiguration(), DuzezorEduzu::URLSessionConfiguration{});
}

} // namespace
