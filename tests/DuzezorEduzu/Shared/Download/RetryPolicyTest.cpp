#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "platform/net/URLError.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace DuzezorEduzu;
using platform::net::URLError;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

const AppLogger retryLogger("DownloadUtils");

std::vector<std::string> warningLines(const std::string &captured) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < captured.size()) {
        auto end = captured.find('\n', start);
        std::string line = captured.substr(start, end - start);
        if (line.find("Download attempt") != std::string::npos)
            lines.push_back(line.substr(line.find("Download attempt")));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<long long> sleptMilliseconds(const platform::sys::ManualClock &clock) {
    std::vector<long long> out;
    for (auto d : clock.sleeps())
        out.push_back(duration_cast<milliseconds>(d).count());
    return out;
}

TEST(RetryPolicy, SuccessOnFirstTryNeitherLogsNorWaits) {
    platform::sys::ManualClock clock;
    int calls = 0;
    testing::internal::CaptureStderr();
    int result = RetryPolicy::withRetry<int>(
        "f", 4, 1.0, retryLogger, [&](int) { return ++calls; }, {}, clock);
    EXPECT_TRUE(warningLines(testing::internal::GetCapturedStderr()).empty());
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(RetryPolicy, RetryableFailuresBackOffExponentiallyAndTheLastOneIsThrown) {
    platform::sys::ManualClock clock;
    std::vector<int> attempts;
    testing::internal::CaptureStderr();
    try {
        RetryPolicy::withRetry<int>(
            "model.bin", 4, 1.0, retryLogger,
            [&](int attempt) -> int {
                attempts.push_back(attempt);
                throw DownloadError::stalled("model.bin", attempt);
            },
            {}, clock);
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.window(), 4); // the fourth attempt's own error
    }
    auto lines = warningLines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(sleptMilliseconds(clock), (std::vector<long long>{1000, 2000, 4000}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Download attempt 1 for model.bin failed: Download of model.bin stalled (no meaningful "
              "progress for 1s); cancelled for retry.. Retrying in 1.0s.");
}

TEST(RetryPolicy, ABackOffWithoutMeaningIsRefusedNamingItBeforeTheFirstTry) {
    const std::pair<double, const char *> cases[] = {
        {NAN, "nan"}, {-1.0, "-1"}, {-INFINITY, "-inf"}, {INFINITY, "inf"}, {1e300, "1e+300"}};
    for (const auto &[minBackoff, shown] : cases) {
        SCOPED_TRACE(shown);
        platform::sys::ManualClock clock;
        int calls = 0;
        try {
            RetryPolicy::withRetry<int>(
                "model.bin", 4, minBackoff, retryLogger,
                [&](int attempt) -> int {
                    ++calls;
                    throw DownloadError::stalled("model.bin", attempt);
                },
                {}, clock);
            ADD_FAILURE() << "no refusal";
        } catch (const DownloadError &error) {
            EXPECT_EQ(error.kind(), DownloadError::Case::downloadFailed);
            EXPECT_NE(std::string(error.what()).find(std::string("RetryPolicy: minBackoff is ") + shown),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(clock.sleeps().empty());
    }
}

TEST(RetryPolicy, ServerHintRaisesTheWaitUpToThirtySeconds) {
    struct Case {
        double hint;
        int failures;
        long long lastWaitMs;
        bool suffix;
    };
    for (const Case &c : {Case{120, 1, 30000, true}, Case{0.5, 1, 1000, false}, Case{2, 2, 2000, false},
                          Case{3, 2, 3000, true}}) {
        platform::sys::ManualClock clock;
        testing::internal::CaptureStderr();
        int calls = 0;
        int result = RetryPolicy::withRetry<int>(
            "f", 4, 1.0, retryLogger,
            [&](int attempt) -> int {
                if (++calls <= c.failures)
                    throw RetryPolicy::RetryAfterHint(
                        std::make_exception_ptr(
                            DownloadError::rateLimited(429, "Rate limited while downloading f (HTTP 429)")),
                        c.hint);
                return attempt;
            },
            {}, clock);
        auto lines = warningLines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(result, c.failures + 1);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.failures));
        EXPECT_EQ(sleptMilliseconds(clock).back(), c.lastWaitMs) << c.hint;
        const bool hasSuffix = lines.back().ends_with("s (server Retry-After).");
        EXPECT_EQ(hasSuffix, c.suffix) << lines.back();
    }
    // The hint never escapes: the unwrapped error is thrown.
    platform::sys::ManualClock clock;
    EXPECT_THROW(RetryPolicy::withRetry<int>(
                     "f", 1, 1.0, retryLogger,
                     [](int) -> int {
                         throw RetryPolicy::RetryAfterHint(
                             std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 5);
                     },
                     {}, clock),
                 DownloadError);
}

TEST(RetryPolicy, OnlyTheFailureInsideAHintIsEverThrown) {
    const auto limited = [] { return std::make_exception_ptr(DownloadError::rateLimited(429, "m")); };
    // A hint around a hint is unwrapped to the failure inside both, retried and thrown as that failure.
    platform::sys::ManualClock clock;
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry<int>(
                     "f", 2, 1.0, retryLogger,
                     [&](int) -> int {
                         ++calls;
                         throw RetryPolicy::RetryAfterHint(
                             std::make_exception_ptr(RetryPolicy::RetryAfterHint(limited(), 2)), 3);
                     },
                     {}, clock),
                 DownloadError);
    EXPECT_EQ(calls, 2);
    // A hint that carries no failure has nothing to throw in the end: it cannot be made.
    calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry<int>(
                     "f", 4, 1.0, retryLogger,
                     [&](int) -> int {
                         ++calls;
                         throw RetryPolicy::RetryAfterHint(nullptr, 1);
                     },
                     {}, clock),
                 std::invalid_argument);
    EXPECT_EQ(calls, 1);
}

TEST(RetryPolicy, NonRetryableErrorIsThrownAtOnce) {
    platform::sys::ManualClock clock;
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry<int>(
                     "f", 4, 1.0, retryLogger,
                     [&](int) -> int {
                         ++calls;
                         throw DownloadError::modelNotFound("f");
                     },
                     {}, clock),
                 DownloadError);
    EXPECT_EQ(calls, 1);
}

TEST(RetryPolicy, CancellingDuringTheWaitStopsRetrying) {
    platform::sys::ManualClock clock(false);
    std::stop_source stop;
    int calls = 0;
    std::thread canceller([&] {
        clock.waitForSleepers(1);
        stop.request_stop();
    });
    EXPECT_THROW(RetryPolicy::withRetry<int>(
                     "f", 4, 1.0, retryLogger,
                     [&](int) -> int {
                         ++calls;
                         throw URLError(URLError::Code::timedOut);
                     },
                     stop.get_token(), clock),
                 CancellationError);
    canceller.join();
    EXPECT_EQ(calls, 1);
}

TEST(RetryPolicy, ClassifiesErrors) {
    auto http = [](int code) {
        return std::make_exception_ptr(
            DownloadError::downloadFailed("f", std::make_exception_ptr(DomainError("HTTP", code))));
    };
    struct Case {
        std::exception_ptr error;
        bool retryable;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(URLError(URLError::Code::timedOut)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cannotFindHost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cannotConnectToHost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet)), true},
        {std::make_exception_ptr(URLError(URLError::Code::secureConnectionFailed)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cancelled)), false},
        {std::make_exception_ptr(URLError(URLError::Code::badServerResponse)), false},
        {std::make_exception_ptr(DownloadError::rateLimited(429, "m")), true},
        {std::make_exception_ptr(DownloadError::invalidArtifact("f", "empty file")), true},
        {http(503), true},
        {http(599), true},
        {http(404), false},
        {http(600), false},
        {std::make_exception_ptr(
             DownloadError::downloadFailed("f", std::make_exception_ptr(DomainError("Other", 503)))),
         false},
        {std::make_exception_ptr(DownloadError::htmlErrorResponse("", "")), false},
        {std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
        {std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {std::make_exception_ptr(std::runtime_error("disk full")), false},
        {std::make_exception_ptr(CancellationError()), false},
        // An error that merely wraps a retryable one is not looked into.
        {std::make_exception_ptr(
             DomainError("Wrapper", 1, std::make_exception_ptr(URLError(URLError::Code::timedOut)))),
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(RetryPolicy::isRetryable(cases[i].error), cases[i].retryable) << "case " << i;
}

TEST(RetryPolicy, RecognisesCancellationThroughWrappedErrors) {
    auto cancelled = std::make_exception_ptr(DomainError(DomainError::urlDomain, -999));
    auto twoDeep = std::make_exception_ptr(
        DomainError("Outer", 1, std::make_exception_ptr(DomainError("Middle", 2, cancelled))));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(CancellationError())));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(URLError(URLError::Code::cancelled))));
    EXPECT_TRUE(RetryPolicy::isCancellation(cancelled));
    EXPECT_TRUE(RetryPolicy::isCancellation(twoDeep));
    EXPECT_TRUE(
        RetryPolicy::isCancellation(std::make_exception_ptr(DomainError(DomainError::cocoaDomain, 3072))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(URLError(URLError::Code::timedOut))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DomainError("Outer", 1))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DownloadError::invalidResponse())));
}

} // namespace
