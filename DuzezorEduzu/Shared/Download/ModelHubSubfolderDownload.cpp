// The sub-folder download: one folder of a hub repository, several transfers at once.
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/ConcurrentProgress.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

// The files listed under `subdirectory` (the repository root when empty); the whole listing is refused
// when an entry lies outside it.
std::vector<RemoteFile> listSubfolderFiles(Repo repo, const std::string &revisionName,
                                           const std::string &subdirectory,
                                           const std::function<bool(const std::string &)> &shouldSkip,
                                           const HFTreeLister::Fetch &fetch) {
    const HFTreeLister::Filter include = [&](const std::string &path, bool) {
        return !shouldSkip || !shouldSkip(path);
    };
    std::vector<RemoteFile> entries =
        HFTreeLister::listTree(std::string(remotePath(repo)), revisionName, subdirectory, include, fetch);
    for (const auto &entry : entries)
        if (!RemoteFile::isSafeRelativePath(entry.path) ||
            (!subdirectory.empty() && !std::string_view(entry.path).starts_with(subdirectory + "/")))
            throw DownloadError::invalidResponse();
    return entries;
}

// Runs transfer(index, stop) for every index below `count`, at most `width` at once, starting the next
// as each one ends. The first failure stops the others (their own errors are dropped) and is rethrown
// once every started transfer has ended.
void runSubfolderTransfers(int count, int width, const std::stop_token &outerStop,
                           const std::function<void(int, std::stop_token)> &transfer) {
    std::stop_source group;
    std::stop_callback forward(outerStop, [&] { group.request_stop(); });
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::pair<int, std::exception_ptr>> outcomes;
    std::map<int, std::jthread> running;

    const auto start = [&](int index) {
        running.emplace(index, std::jthread([&, index] {
                            std::exception_ptr failure;
                            try {
                                transfer(index, group.get_token());
                            } catch (...) {
                                failure = std::current_exception();
                            }
                            std::lock_guard lock(mutex);
                            outcomes.emplace_back(index, failure);
                            finished.notify_all();
                        }));
    };
    const auto nextOutcome = [&] {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return !outcomes.empty(); });
        auto outcome = outcomes.front();
        outcomes.pop_front();
        lock.unlock();
        running.erase(outcome.first); // joins the finished transfer
        return outcome;
    };

    int next = 0;
    for (; next < width; ++next)
        start(next);
    std::exception_ptr firstFailure;
    while (!running.empty()) {
        auto [index, failure] = nextOutcome();
        if (failure) {
            firstFailure = failure;
            group.request_stop();
            while (!running.empty())
                nextOutcome();
            break;
        }
        if (next < count)
            start(next++);
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

} // namespace

void ModelHub::download(Repo repo, const std::string &subdirectory, const fs::path &to,
                        const DownloadConfig &config, DownloadProgressHandler progressHandler,
                        std::function<bool(const std::string &)> shouldSkip,
                        std::optional<URLSessionConfiguration> configuration, const CallOptions &options) {
    const std::string folder(folderName(repo));
    checkDownloadConfig(config, folder + "/" + subdirectory);
    if (offlineMode())
        throw DownloadError::networkDisabled("download(" + folder + "/" + subdirectory + ")");
    // The target folder may be emptied when its revision changes: it must lie inside `to`. The empty
    // sub-folder is the repository root, whose target is `to` itself.
    if (!subdirectory.empty() && !RemoteFile::isSafeRelativePath(subdirectory))
        throw std::invalid_argument("Sub-folder must be a relative path inside the models folder: " +
                                    subdirectory);

    const URLSession callSession = configuration ? URLSession(*configuration) : session();
    const HFTreeLister::Fetch fetch = HFTreeLister::fetch(callSession, options.stop, config.listingTimeout);
    const std::string revisionName = ModelRegistry::mapRevision(remotePath(repo), revision(repo));
    const fs::path target = subdirectory.empty() ? to : to / subdirectory;
    // Adoption and preparation may empty the folder: never while another caller fills it.
    const DestinationLock lock(target, options.stop);
    const std::optional<std::string> subPath =
        subdirectory.empty() ? std::nullopt : std::optional<std::string>(subdirectory);

    if (progressHandler)
        progressHandler(DownloadProgress{0, DownloadPhase::listing()});
    std::vector<RemoteFile> entries = listSubfolderFiles(repo, revisionName, subdirectory, shouldSkip, fetch);
    std::set<std::string> listedPaths;
    for (const auto &entry : entries)
        listedPaths.insert(entry.path);

    // A marker-less folder is adopted where its files match the listing; one of another revision has its
    // published items set aside until the new revision is in.
    entries = filesForLegacyAdoption(std::move(entries), target, repo, revisionName, subPath, false, fetch);
    const auto adopted = ModelCache::adoptLegacyCache(target, revisionName, entries, subPath);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const RemoteFile &entry) { return !listedPaths.count(entry.path); }),
                  entries.end());
    const auto otherRevision =
        ModelCache::prepareForDownload(target, revisionName, relativePaths(entries, subPath));

    const int count = static_cast<int>(entries.size());
    logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    std::int64_t totalBytes = 0;
    for (const auto &entry : entries)
        totalBytes = addByteCounts(totalBytes, entry.size);
    if (progressHandler)
        progressHandler(DownloadProgress{count > 0 ? 0.0 : 1.0, DownloadPhase::downloading(0, count)});

    auto progress =
        std::make_shared<ConcurrentProgress>(ProgressReporter{progressHandler, 1.0}, totalBytes, count);

    // One file: fetched (or created when empty, or found in place) and counted.
    const auto transfer = [&](int index, std::stop_token stop) {
        const RemoteFile &entry = entries[static_cast<std::size_t>(index)];
        const fs::path destination = to / entry.path;
        LiveBytesCallback live;
        if (entry.size > 0 && progressHandler)
            live = progress->liveBytesCallback(index);
        std::error_code error;
        // In place when a file stands there (through the user's link too); a dangling link, a folder or
        // a pipe is the cache's own and is replaced, never written through.
        const bool existed = platform::sys::isRegularFile(destination);
        if (!existed) {
            fs::create_directories(destination.parent_path(), error);
            if (error)
                throw fs::filesystem_error("Could not create folder", destination.parent_path(), error);
            if (entry.size == 0) {
                writeCachedFile(destination, {});
            } else {
                CallOptions childOptions{stop, options.timing};
                fetchRemoteFile(repo, entry, destination, revisionName, live, config, configuration,
                                childOptions);
            }
        }
        // The count this file's progress report carried, so the line and the progress agree.
        const int done = progress->fileFinished(index, std::max<std::int64_t>(entry.size, 0));
        if (!existed && (done % 5 == 0 || done == count))
            logger().info("Downloaded " + std::to_string(done) + "/" + std::to_string(count) + " " +
                          subdirectory + " files");
    };
    runSubfolderTransfers(count, std::min(std::max(config.maxConcurrentFiles, 1), count), options.stop,
                          transfer);
    if (otherRevision)
        otherRevision->discard();
    if (adopted)
        adopted->discard();

    logger().info("Downloaded " + subdirectory + " from " + folder);
}

} // namespace DuzezorEduzu
