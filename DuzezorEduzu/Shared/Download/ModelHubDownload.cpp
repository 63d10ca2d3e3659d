// The whole-repository download and the per-file fetch it shares with the sub-folder download.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

std::string lastComponent(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file of the repository is in place when a file stands there, through a link the user made too; a
// dangling link, a folder or a pipe at its place is replaced by the download.
bool itemExists(const fs::path &path) {
    return platform::sys::isRegularFile(path);
}

// The items of `replacing` that the listing publishes (the item itself or files inside it), as places in
// the repository folder. Never one past a link below the folder: what lies there is the user's.
std::vector<fs::path> publishedItems(const fs::path &repoFolder, const std::vector<RemoteFile> &entries,
                                     const std::optional<std::string> &sub,
                                     const ModelHub::NameSet &replacing) {
    std::vector<fs::path> items;
    for (const auto &name : replacing) {
        if (!ModelCache::isStrictlyInside(repoFolder / name, repoFolder))
            continue;
        const bool published = std::any_of(entries.begin(), entries.end(), [&](const RemoteFile &entry) {
            const std::string relative = ModelCache::relativeToSubPath(entry.path, sub);
            return relative == name || relative.starts_with(name + "/");
        });
        bool linked = false;
        fs::path current = repoFolder;
        for (const auto &part : fs::path(name).lexically_normal().parent_path()) {
            current /= part;
            std::error_code error;
            linked = linked || fs::is_symlink(fs::symlink_status(current, error));
        }
        if (published && !linked)
            items.push_back(repoFolder / name);
    }
    return items;
}

} // namespace

std::vector<std::string> ModelHub::relativePaths(const std::vector<RemoteFile> &entries,
                                                 const std::optional<std::string> &sub) {
    std::vector<std::string> paths;
    for (const auto &entry : entries)
        paths.push_back(ModelCache::relativeToSubPath(entry.path, sub));
    return paths;
}

void ModelHub::fetchRemoteFile(Repo repo, const RemoteFile &file, const fs::path &destination,
                               const std::string &revision, const LiveBytesCallback &onProgress,
                               const DownloadConfig &config,
                               const std::optional<URLSessionConfiguration> &configuration,
                               const CallOptions &options) {
    // One transfer per destination: a caller that waited here finds the file in place and keeps it.
    const DestinationLock lock(destination, options.stop);
    if (itemExists(destination))
        return;
    platform::net::HttpRequest request;
    request.url = HubAddress::file(remotePath(repo), revision, file.path);
    request.timeoutSeconds = config.timeout;
    HFClient::authorize(request);

    const fs::path complete =
        FileDownloader::download(request, file.path, file.size, FileDownloader::partialFile(destination),
                                 onProgress, 4, 1.0, config, configuration, options.stop, options.timing);
    try {
        placeCachedFile(complete, destination);
    } catch (const fs::filesystem_error &error) {
        throw fs::filesystem_error("Could not move the downloaded file into place", complete, destination,
                                   error.code());
    }
}

void ModelHub::download(Repo repo, const fs::path &to, const std::optional<std::string> &variant,
                        const NameSet &additionalModelNames, const DownloadConfig &config,
                        DownloadProgressHandler progressHandler,
                        std::optional<URLSessionConfiguration> configuration, const CallOptions &options) {
    downloadReplacing(repo, to, variant, additionalModelNames, {}, config, std::move(progressHandler),
                      std::move(configuration), options);
}

void ModelHub::downloadReplacing(Repo repo, const fs::path &to, const std::optional<std::string> &variant,
                                 const NameSet &additionalModelNames, const NameSet &replacing,
                                 const DownloadConfig &config, DownloadProgressHandler progressHandler,
                                 std::optional<URLSessionConfiguration> configuration,
                                 const CallOptions &options) {
    const std::string folder(folderName(repo));
    checkDownloadConfig(config, folder);
    if (offlineMode())
        throw DownloadError::networkDisabled("download(" + folder + ")");
    logger().info("Downloading " + folder + " from HuggingFace...");

    // A per-call session only carries its own configuration; the shared one serves otherwise.
    const URLSession callSession = configuration ? URLSession(*configuration) : session();
    const HFTreeLister::Fetch fetch = HFTreeLister::fetch(callSession, options.stop, config.listingTimeout);

    const fs::path repoFolder = to / folder;
    if (!ModelCache::isStrictlyInside(repoFolder, to))
        throw std::invalid_argument("Repository folder " + repoFolder.string() + " is not inside " +
                                    to.string());
    // Adoption and preparation may empty the folder: never while another caller fills it.
    const DestinationLock lock(repoFolder, options.stop);
    const std::string revisionName = ModelRegistry::mapRevision(remotePath(repo), revision(repo));
    NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const std::optional<std::string> sub =
        subPath(repo) ? std::optional<std::string>(std::string(*subPath(repo))) : std::nullopt;
    std::vector<std::string> patterns;
    for (const auto &name : required)
        patterns.push_back(sub ? *sub + "/" + name + "/" : name + "/");

    if (progressHandler)
        progressHandler(DownloadProgress{0, DownloadPhase::listing()});

    std::vector<RemoteFile> entries = HFTreeLister::listTree(
        std::string(remotePath(repo)), revisionName, sub.value_or(""), repoIncludeRule(sub, patterns), fetch);
    if (sub) {
        std::set<std::string> listedNames;
        for (const auto &entry : entries)
            listedNames.insert(lastComponent(entry.path));
        std::set<std::string> missingPlain;
        for (const auto &name : required)
            if (!name.ends_with(".mlmodelc") && !name.ends_with(".mlpackage") &&
                !listedNames.count(lastComponent(name)))
                missingPlain.insert(name);
        if (!missingPlain.empty()) {
            auto rootEntries = HFTreeLister::listTree(
                std::string(remotePath(repo)), revisionName, "",
                [&](const std::string &path, bool isFolder) {
                    return !isFolder && missingPlain.count(lastComponent(path)) > 0;
                },
                fetch);
            entries.insert(entries.end(), rootEntries.begin(), rootEntries.end());
        }
    }
    // Every destination must lie inside the repository folder, whatever the hub answered.
    for (const auto &entry : entries)
        if (!RemoteFile::isSafeRelativePath(ModelCache::relativeToSubPath(entry.path, sub)))
            throw DownloadError::invalidResponse();
    std::set<std::string> listedPaths;
    for (const auto &entry : entries)
        listedPaths.insert(entry.path);

    entries = filesForLegacyAdoption(std::move(entries), repoFolder, repo, revisionName, sub, true, fetch);
    const auto adopted = ModelCache::adoptLegacyCache(repoFolder, revisionName, entries, sub);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const RemoteFile &entry) { return !listedPaths.count(entry.path); }),
                  entries.end());
    const auto otherRevision =
        ModelCache::prepareForDownload(repoFolder, revisionName, relativePaths(entries, sub));

    // Only now that the hub has answered: a hub that cannot be reached costs no cached file.
    std::vector<fs::path> replacedItems;
    for (const auto &item : publishedItems(repoFolder, entries, sub, replacing)) {
        // Whatever stands there (a model folder, a file, a link, a pipe) is set aside, never followed.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(item, ec)))
            replacedItems.push_back(item);
    }
    std::optional<SetAside> replaced;
    if (!replacedItems.empty())
        replaced.emplace(replacedItems, &logger());

    const int count = static_cast<int>(entries.size());
    logger().info("Found " + std::to_string(count) + " files to download");
    std::int64_t totalBytes = 0;
    for (const auto &entry : entries)
        totalBytes = addByteCounts(totalBytes, entry.size);

    std::int64_t bytesDone = 0;
    for (int i = 0; i < count; ++i) {
        if (options.stop.stop_requested())
            throw CancellationError();
        const RemoteFile &entry = entries[static_cast<std::size_t>(i)];
        const fs::path destination = repoFolder / ModelCache::relativeToSubPath(entry.path, sub);
        LiveBytesCallback live;
        if (progressHandler)
            live = ProgressReporter{progressHandler, 0.5}.liveBytesCallback(bytesDone, totalBytes, i, count);

        if (itemExists(destination)) {
            bytesDone = addByteCounts(bytesDone, entry.size);
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path(), repoFolder);
        if (entry.size == 0) {
            writeCachedFile(destination, {});
            continue;
        }
        fetchRemoteFile(repo, entry, destination, revisionName, live, config, configuration, options);
        bytesDone = addByteCounts(bytesDone, entry.size);

        if ((i + 1) % 10 == 0 || i + 1 == count)
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        if (progressHandler) {
            double fraction = totalBytes >= 1
                                  ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                  : static_cast<double>(i + 1) / count;
            fraction = std::min(fraction, 1.0);
            progressHandler(DownloadProgress{0.5 * fraction, DownloadPhase::downloading(i + 1, count)});
        }
    }

    const auto missing = ModelCache::missingModels(repoFolder, required);
    if (missing.empty()) {
        if (otherRevision)
            otherRevision->discard();
        if (adopted)
            adopted->discard();
        if (replaced)
            replaced->discard();
        for (const auto &item : replacedItems)
            logger().info("Replaced corrupted cache at " + item.string());
        logger().info("Downloaded all required models for " + folder);
        return;
    }
    throw DownloadError::modelNotFound(missing.front());
}

} // namespace DuzezorEduzu
