#include "DuzezorEduzu/Shared/Download/CachedCopy.h"

#include "DuzezorEduzu/Shared/Download/BusyHub.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

std::string cachedCopyPlaces(const std::vector<fs::path> &items) {
    std::string text;
    for (const auto &item : items)
        text += (text.empty() ? "" : ", ") + item.string();
    return text;
}

} // namespace

bool CachedCopy::mayBeDamaged(const std::exception_ptr &failure) {
    return !RetryPolicy::isCancellation(failure) && !RetryPolicy::isRetryable(failure) &&
           !ModelHub::isUnsupportedModel(failure) && !ModelHub::isMissingOnHub(failure);
}

std::string CachedCopy::cannotBeUsed(const std::string &description, const std::vector<fs::path> &items,
                                     const std::exception_ptr &failure) {
    return "The cached " + description + " (" + cachedCopyPlaces(items) + ") cannot be used (" +
           DownloadError::describe(failure) + ")";
}

void CachedCopy::refuseOffline(const std::string &description, const std::vector<fs::path> &items,
                               const std::exception_ptr &failure, const AppLogger &logger) {
    const std::string copy = cannotBeUsed(description, items, failure);
    logger.error(copy + "; offline mode: the hub cannot be reached, nothing was changed");
    throw CachedCopyError(copy + " and the hub cannot be reached (offline mode)", failure, nullptr);
}

void CachedCopy::run(const std::function<void()> &use) const {
    const AppLogger &log = logger ? *logger : ModelHub::logger();
    std::exception_ptr first;
    try {
        use();
        return;
    } catch (...) {
        first = std::current_exception();
    }
    Cancellation::rethrowIfCancellation(first, stop);
    if (!mayBeDamaged(first) || !refetch)
        std::rethrow_exception(first);

    if (ModelHub::offlineMode())
        refuseOffline(description, items, first, log);
    const std::string copy = cannotBeUsed(description, items, first);
    log.warning(copy + "; fetching it again");

    SetAside aside(items, &log);
    try {
        BusyHub::waitOut(refetch, description, log, stop);
    } catch (...) {
        const auto fetchFailure = std::current_exception();
        aside.restore();
        Cancellation::rethrowIfCancellation(fetchFailure, stop);
        log.error(copy + "; fetching it again failed: " + DownloadError::describe(fetchFailure));
        throw CachedCopyError(copy + "; fetching it again failed: " + DownloadError::describe(fetchFailure),
                              first, fetchFailure);
    }
    aside.discard();
    try {
        use();
    } catch (...) {
        // The fresh copy fails too: its own failure is the real reason, reported as the reader raised it
        // (callers tell failures apart by type); the line tells the whole story.
        const auto second = std::current_exception();
        Cancellation::rethrowIfCancellation(second, stop);
        log.error(copy + "; the copy fetched again fails too: " + DownloadError::describe(second));
        throw;
    }
    log.info("Fetched " + description + " again; it loads now");
}

} // namespace DuzezorEduzu
