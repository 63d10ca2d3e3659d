#include "DuzezorEduzu/Shared/Download/CachedCopy.h"

#include "DuzezorEduzu/Shared/Download/BusyHub.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <algorithm>
#include <memory>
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

// One recovery of an item at a time, across threads and processes: a lock of its own beside each item,
// which no download takes, so it never waits on the locks the refetch takes inside it. Taken in name
// order so that two copies sharing items cannot wait on each other.
class CachedCopyRecoveryLocks {
public:
    CachedCopyRecoveryLocks(std::vector<fs::path> items, const std::stop_token &stop) {
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
        for (const auto &item : items)
            held_.push_back(std::make_unique<DestinationLock>(item.string() + ".recovery", stop));
    }

private:
    std::vector<std::unique_ptr<DestinationLock>> held_;
};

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

void CachedCopy::fetchMissing(const std::function<bool()> &present) const {
    if (present())
        return;
    const CachedCopyRecoveryLocks locks(items, stop);
    if (!present())
        refetch();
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

    // A caller that waited here may find the copy that another caller fetched meanwhile.
    const CachedCopyRecoveryLocks locks(items, stop);
    try {
        use();
        return;
    } catch (...) {
        first = std::current_exception();
    }
    Cancellation::rethrowIfCancellation(first, stop);
    if (!mayBeDamaged(first))
        std::rethrow_exception(first);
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
