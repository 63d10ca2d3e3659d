#include "DuzezorEduzu/Shared/Download/BusyHub.h"

#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/Sleeper.h"

#include <chrono>
#include <optional>

namespace DuzezorEduzu::BusyHub {

namespace {

constexpr int busyHubAttempts = 3;
constexpr double busyHubBackoff = 0.5;

} // namespace

bool isBusy(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AssetDownloader::Error &error) {
        return error.statusCode() == 429 || (error.statusCode() >= 500 && error.statusCode() <= 599);
    } catch (...) {
        return false;
    }
}

void waitOut(const std::function<void()> &fetch, const std::string &what, const AppLogger &log,
             std::stop_token stop) {
    for (int attempt = 1;; ++attempt) {
        try {
            fetch();
            return;
        } catch (...) {
            const auto failure = std::current_exception();
            if (attempt >= busyHubAttempts || !isBusy(failure))
                throw;
            const auto wait = RetryPolicy::waitAfter(attempt, busyHubBackoff, std::nullopt);
            log.warning(what + ": the hub is busy (" + DownloadError::describe(failure) +
                        "); trying once more");
            if (!platform::sys::threadSleeper().sleepFor(
                    std::chrono::duration_cast<platform::sys::Sleeper::duration>(
                        std::chrono::duration<double>(wait.seconds)),
                    stop))
                throw CancellationError();
        }
    }
}

} // namespace DuzezorEduzu::BusyHub
