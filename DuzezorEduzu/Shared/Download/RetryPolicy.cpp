#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "platform/net/URLError.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace DuzezorEduzu {

using platform::net::URLError;

namespace {

// The hint stands for the failure it carries, and withRetry throws that failure: there must be one.
std::exception_ptr carriedFailure(std::exception_ptr underlying) {
    if (!underlying)
        throw std::invalid_argument("A Retry-After hint needs the failure it carries");
    return underlying;
}

// The failure inside a hint that wraps another hint: that one is judged and thrown, never a hint.
std::exception_ptr innermostFailure(std::exception_ptr failure) {
    while (true) {
        try {
            std::rethrow_exception(failure);
        } catch (const RetryPolicy::RetryAfterHint &hint) {
            failure = hint.underlying;
        } catch (...) {
            return failure;
        }
    }
}

} // namespace

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlyingError, double seconds)
    : std::runtime_error(DownloadError::describe(underlyingError)),
      underlying(carriedFailure(std::move(underlyingError))), retryAfter(seconds) {}

RetryPolicy::Wait RetryPolicy::waitAfter(int attempt, double minBackoff, std::optional<double> hint) {
    // The wait is slept: it must be a finite number of seconds (a NaN would retry at once, an infinity
    // never); attempts count from 1.
    const platform::sys::NumberCheck check("RetryPolicy.waitAfter");
    check.atLeast(attempt, 1, "attempt");
    check.nonNegative(minBackoff, "minBackoff");
    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    if (!std::isfinite(backoff))
        check.refuse("attempt", platform::sys::numberText(attempt),
                     "such that minBackoff " + platform::sys::numberText(minBackoff) +
                         " x 2^(attempt - 1) is a finite number of seconds");
    const double serverDelay = hint ? std::min(*hint, maxServerDelay) : 0.0;
    if (backoff <= serverDelay)
        return {serverDelay, backoff < serverDelay};
    return {backoff, false};
}

void RetryPolicy::run(const std::string &label, int maxAttempts, double minBackoff, const AppLogger &logger,
                      const std::function<void(int)> &operation, std::stop_token stop,
                      platform::sys::Sleeper &sleeper) {
    // A wait without meaning would retry at once (NaN) or never (infinite), and a count past the bound
    // would ask a failing hub again long after any caller waits: refused before the first try.
    const platform::sys::NumberCheck check("RetryPolicy", [&](const std::string &message) {
        throw DownloadError::downloadFailed(label,
                                            std::make_exception_ptr(platform::sys::NumberError(message)));
    });
    check.duration(minBackoff, "minBackoff");
    check.atMost(maxAttempts, mostAttempts, "maxAttempts");
    maxAttempts = std::max(maxAttempts, 1);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        std::optional<double> hint;
        try {
            operation(attempt);
            return;
        } catch (const RetryAfterHint &wrapped) {
            failure = wrapped.underlying;
            hint = wrapped.retryAfter;
        } catch (...) {
            failure = std::current_exception();
        }
        failure = innermostFailure(failure);
        if (attempt >= maxAttempts || !isRetryable(failure))
            std::rethrow_exception(failure);

        const Wait wait = waitAfter(attempt, minBackoff, hint);
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.1f", wait.seconds);
        logger.warning("Download attempt " + std::to_string(attempt) + " for " + label +
                       " failed: " + DownloadError::describe(failure) + ". Retrying in " + seconds + "s" +
                       (wait.fromServer ? " (server Retry-After)" : "") + ".");
        const double nanoseconds = std::max(0.0, wait.seconds) * 1e9;
        const auto duration = std::chrono::nanoseconds(
            nanoseconds >= 9.2e18 ? INT64_MAX
                                  : static_cast<std::int64_t>(static_cast<std::uint64_t>(nanoseconds)));
        if (!sleeper.sleepFor(std::chrono::duration_cast<platform::sys::Sleeper::duration>(duration), stop))
            throw CancellationError();
    }
}

namespace {

bool isRetryableURLCode(int code) {
    switch (static_cast<URLError::Code>(code)) {
    case URLError::Code::timedOut:
    case URLError::Code::cannotFindHost:
    case URLError::Code::cannotConnectToHost:
    case URLError::Code::networkConnectionLost:
    case URLError::Code::dnsLookupFailed:
    case URLError::Code::resourceUnavailable:
    case URLError::Code::notConnectedToInternet:
    case URLError::Code::secureConnectionFailed:
        return true;
    default:
        return false;
    }
}

} // namespace

bool RetryPolicy::isRetryable(const std::exception_ptr &error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const URLError &urlError) {
        return isRetryableURLCode(urlError.rawValue());
    } catch (const DomainError &domainError) {
        return domainError.domain() == DomainError::urlDomain && isRetryableURLCode(domainError.code());
    } catch (const DownloadError &downloadError) {
        switch (downloadError.kind()) {
        case DownloadError::Case::rateLimited:
        case DownloadError::Case::stalled:
        case DownloadError::Case::invalidArtifact:
            return true;
        case DownloadError::Case::downloadFailed:
            try {
                if (downloadError.underlying())
                    std::rethrow_exception(downloadError.underlying());
            } catch (const DomainError &status) {
                return status.domain() == DomainError::httpDomain && status.code() >= 500 &&
                       status.code() <= 599;
            } catch (...) {
            }
            return false;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr &error) {
    std::vector<std::exception_ptr> visited{error};
    std::exception_ptr current = error;
    while (current) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const CancellationError &) {
            return true;
        } catch (const URLError &urlError) {
            return urlError.code() == URLError::Code::cancelled;
        } catch (const DomainError &domainError) {
            if (domainError.domain() == DomainError::urlDomain && domainError.code() == -999)
                return true;
            if (domainError.domain() == DomainError::cocoaDomain && domainError.code() == 3072)
                return true;
            next = domainError.underlying();
        } catch (...) {
            return false;
        }
        if (!next || std::find(visited.begin(), visited.end(), next) != visited.end())
            return false;
        visited.push_back(next);
        current = next;
    }
    return false;
}

} // namespace DuzezorEduzu
