#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/Sleeper.h"

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace DuzezorEduzu {

// Whether a failed network step is tried again, how long to wait first, and whether a failure
// is a cancellation. Stateless.
class RetryPolicy {
public:
    // Carries a server's requested delay out of one attempt; withRetry always unwraps it (through
    // any hint around a hint). Refuses a null failure with std::invalid_argument.
    class RetryAfterHint : public std::runtime_error {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        std::exception_ptr underlying;
        double retryAfter;
    };

    // The longest server-requested wait honoured, in seconds.
    static constexpr double maxServerDelay = 30.0;
    // The most tries one call makes. Each wait doubles the one before, so past this the last wait is
    // 2^30 times the first, and with no back-off a failing hub would be asked again without end.
    static constexpr int mostAttempts = 32;

    // Runs operation(attempt) for attempt = 1...maxAttempts until it returns. Waits between
    // attempts through `sleeper`; a stop request during a wait throws CancellationError.
    // maxAttempts below 1 makes one attempt; above mostAttempts it is refused (downloadFailed naming
    // it) before the first.
    template <class Result>
    static Result withRetry(const std::string &label, int maxAttempts, double minBackoff,
                            const AppLogger &logger, const std::function<Result(int attempt)> &operation,
                            std::stop_token stop,
                            platform::sys::Sleeper &sleeper = platform::sys::threadSleeper()) {
        std::optional<Result> result;
        run(
            label, maxAttempts, minBackoff, logger, [&](int attempt) { result.emplace(operation(attempt)); },
            stop, sleeper);
        return std::move(*result);
    }

    static bool isRetryable(const std::exception_ptr &error);
    static bool isCancellation(const std::exception_ptr &error);

    // The wait before the attempt after `attempt`, and whether the server's hint decided it.
    struct Wait {
        double seconds;
        bool fromServer;
    };
    static Wait waitAfter(int attempt, double minBackoff, std::optional<double> hint);

private:
    static void run(const std::string &label, int maxAttempts, double minBackoff, const AppLogger &logger,
                    const std::function<void(int)> &operation, std::stop_token stop,
                    platform::sys::Sleeper &sleeper);
};

} // namespace DuzezorEduzu
