// When a failed load may cost cached files, and which ones.
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool isClientErrorStatus(const std::exception_ptr &underlying) {
    try {
        if (underlying)
            std::rethrow_exception(underlying);
    } catch (const DomainError &status) {
        return status.domain() == DomainError::httpDomain && status.code() >= 400 && status.code() <= 499;
    } catch (...) {
    }
    return false;
}

} // namespace

bool ModelHub::isMissingOnHub(const std::exception_ptr &error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError &downloadError) {
        switch (downloadError.kind()) {
        case DownloadError::Case::modelNotFound:
        // The listing's answer for a repository or revision the hub does not have.
        case DownloadError::Case::invalidResponse:
            return true;
        case DownloadError::Case::downloadFailed:
            return isClientErrorStatus(downloadError.underlying());
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool ModelHub::mayPurgeAfter(const std::exception_ptr &error) {
    return !offlineMode() && !RetryPolicy::isCancellation(error) && !RetryPolicy::isRetryable(error) &&
           !isUnsupportedModel(error) && !isMissingOnHub(error);
}

void ModelHub::purgeCachedItems(const fs::path &repoFolder, const NameSet &names, std::stop_token stop) {
    if (names.empty())
        return;
    try {
        const DestinationLock lock(repoFolder, stop);
        for (const auto &name : names) {
            const fs::path item = repoFolder / name;
            std::error_code error;
            // Nothing outside the folder: an item past a link in it is left, with a warning.
            const auto removal = ModelCache::removeInside(repoFolder, name, error);
            if (removal == ModelCache::Removal::refused)
                continue;
            const fs::path partial = FileDownloader::partialFile(name);
            for (const auto &leftover : {partial, FileDownloader::validatorFile(partial)}) {
                std::error_code ignored;
                ModelCache::removeInside(repoFolder, leftover, ignored);
            }
            if (removal == ModelCache::Removal::failed)
                logger().warning("Failed to delete " + item.string() + ": " + error.message());
            else if (removal == ModelCache::Removal::removed)
                logger().info("Successfully deleted corrupted cache at " + item.string());
        }
    } catch (const std::exception &error) {
        // Cancelled while waiting for the folder, or no lock to be had: nothing was deleted.
        logger().warning("Cache purge of " + repoFolder.string() + " skipped: " + error.what());
    }
}

} // namespace DuzezorEduzu
