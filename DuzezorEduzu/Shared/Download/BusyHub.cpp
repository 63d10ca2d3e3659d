#include "DuzezorEduzu/Shared/Download/BusyHub.h"

#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <optional>

namespace DuzezorEduzu::BusyHub {

namespace {

constexpr int busyHubAttempts = 3;
constexpr double busyHubBackoff = 0.5;

// The failure in the form the hub's own fetches give the same answer (429 and 503 rate limited, with
// the server's wait; other statuses a failed download of that HTTP status), which RetryPolicy judges.
struct HubForm {
    std::exception_ptr failure;
    std::optional<double> retryAfter;
};

std::optional<HubForm> hubForm(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AssetDownloader::Error &error) {
        const int status = error.statusCode();
        if (status == 429 || status == 503)
            return HubForm{std::make_exception_ptr(DownloadError::rateLimited(status, error.what())),
                           error.retryAfter()};
        return HubForm{
            std::make_exception_ptr(DownloadError::downloadFailed(
                error.description(), std::make_exception_ptr(DomainError(DomainError::httpDomain, status)))),
            std::nullopt};
    } catch (...) {
        return std::nullopt;
    }
}

// Carries a failure that is not worth another try through RetryPolicy, which gives it back at once.
struct Settled {};

} // namespace

bool isBusy(const std::exception_ptr &failure) {
    const auto form = hubForm(failure);
    return form && RetryPolicy::isRetryable(form->failure);
}

void waitOut(const std::function<void()> &fetch, const std::string &label, const AppLogger &log,
             std::stop_token stop) {
    std::exception_ptr last;
    try {
        RetryPolicy::withRetry<bool>(
            label, busyHubAttempts, busyHubBackoff, log,
            [&](int) {
                try {
                    fetch();
                    return true;
                } catch (...) {
                    last = std::current_exception();
                }
                if (!isBusy(last))
                    throw Settled{};
                const auto form = *hubForm(last);
                if (form.retryAfter)
                    throw RetryPolicy::RetryAfterHint(form.failure, *form.retryAfter);
                std::rethrow_exception(form.failure);
            },
            stop);
    } catch (...) {
        // The fetch's own failure goes up as it was raised; only a stop during a wait is RetryPolicy's.
        if (!last || RetryPolicy::isCancellation(std::current_exception()))
            throw;
        std::rethrow_exception(last);
    }
}

} // namespace DuzezorEduzu::BusyHub
