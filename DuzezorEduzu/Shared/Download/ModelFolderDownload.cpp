#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

const AppLogger &loggerOf(const ModelFolderRequest &request) {
    return request.logger ? *request.logger : ModelHub::logger();
}

std::string listText(const std::vector<std::string> &names) {
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The first link on the way from `folder` down to `item` (not `item` itself), if any.
std::optional<fs::path> folderDownloadLinkOnTheWay(const fs::path &folder, const fs::path &name) {
    fs::path current = folder;
    for (const auto &part : name.lexically_normal().parent_path()) {
        current /= part;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(current, error)))
            return current;
    }
    return std::nullopt;
}

} // namespace

fs::path ModelFolderRequest::folder() const {
    return root / std::string(folderName(repo));
}

std::vector<fs::path> ModelFolderDownload::requestItems(const ModelFolderRequest &request) {
    const fs::path folder = request.folder();
    std::vector<fs::path> items;
    for (const auto &name : request.requiredFiles) {
        if (!ModelCache::isStrictlyInside(folder / name, folder))
            continue;
        // What lies past a link in the folder is the user's: never moved, never replaced.
        if (const auto link = folderDownloadLinkOnTheWay(folder, name)) {
            std::error_code error;
            if (fs::exists(fs::symlink_status(folder / name, error)))
                ModelCache::logger().warning("Refusing to delete " + (folder / name).string() + ": " +
                                             link->string() + " is a symbolic link");
            continue;
        }
        items.push_back(folder / name);
    }
    return items;
}

fs::path ModelFolderDownload::ensure(const ModelFolderRequest &request, bool force,
                                     DownloadProgressHandler progressHandler,
                                     const ModelHub::CallOptions &options) {
    const AppLogger &logger = loggerOf(request);
    const fs::path folder = request.folder();
    Cancellation::throwIfStopped(options.stop);
    std::optional<DestinationLock> lock;
    std::optional<SetAside> replaced;
    if (force) {
        // Offline, the files would be deleted with nothing to replace them.
        if (ModelHub::offlineMode())
            throw DownloadError::networkDisabled("download(" + std::string(folderName(request.repo)) + ")");
        // Moved aside under the folder's lock, and back when the download brings nothing.
        lock.emplace(folder, options.stop);
        replaced.emplace(requestItems(request), &logger);
    } else {
        const auto incomplete = ModelCompleteness::incompleteItems(folder, request.requiredFiles);
        if (incomplete.empty()) {
            logger.info(request.what + " already present at: " + folder.string());
            return folder;
        }
        logger.info(request.what + " missing or incomplete at " + folder.string() + ": " +
                    listText(incomplete));
        if (ModelHub::offlineMode())
            throw DownloadError::modelMissing(std::string(folderName(request.repo)), incomplete);
    }
    logger.info("Downloading " + request.what + request.detail + " from HuggingFace...");
    ModelHub::download(request.repo, request.root, request.variant, request.additionalFiles, request.config,
                       std::move(progressHandler), std::nullopt, options);
    const auto incomplete = ModelCompleteness::incompleteItems(folder, request.requiredFiles);
    if (!incomplete.empty())
        throw DownloadError::modelMissing(std::string(folderName(request.repo)), incomplete);
    if (replaced)
        replaced->discard();
    logger.info("Successfully downloaded " + request.what);
    return folder;
}

void ModelFolderDownload::run(const ModelFolderRequest &request, DownloadProgressHandler progressHandler,
                              const std::function<void(const fs::path &)> &load,
                              const ModelHub::CallOptions &options) {
    const fs::path folder = ensure(request, false, progressHandler, options);
    const CachedCopy copy{request.what, requestItems(request),
                          [&] { ensure(request, false, progressHandler, options); }, request.logger,
                          options.stop};
    copy.use<void>([&] { load(folder); });
}

} // namespace DuzezorEduzu
