#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/HFTreeLister.h"
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Download/RemoteFile.h"
#include "DuzezorEduzu/Shared/Download/URLSession.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/net/HttpResponse.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Brings model repositories from the hub into the local models folder and loads them, repairing a
// damaged cache once. Stateless apart from the process-wide offline switch.
class ModelHub {
public:
    using NameSet = std::set<std::string>;
    using IncludeRule = std::function<bool(const std::string &path, bool isFolder)>;
    using LoadedModels = std::map<std::string, std::shared_ptr<platform::coreml::MLModel>>;

    // Cancellation and the waits of one call (real time when the sleepers are null).
    struct CallOptions {
        std::stop_token stop;
        FileDownloader::Timing timing;
    };

    // One switch with HFClient's: while on, no hub request is made at all.
    static bool offlineMode();
    static void setOfflineMode(bool on);

    static const AppLogger &logger();
    static const URLSession &session();

    // The local copy of a repository: which files belong to it, and clearing it.
    static IncludeRule repoIncludeRule(const std::optional<std::string> &subPath,
                                       const std::vector<std::string> &patterns);
    static std::vector<RemoteFile>
    filesForLegacyAdoption(std::vector<RemoteFile> files, const std::filesystem::path &at, Repo repo,
                           const std::string &revision, const std::optional<std::string> &subPath,
                           bool includeRepoRootFiles, const HFTreeLister::Fetch &fetch);
    // Never fail. A repository folder linked to another disk is emptied where it lies; its link stays.
    static void clearCache(Repo repo, const std::filesystem::path &directory);
    static void clearAllCaches();

    // The repository's required files (plus the additional names) into to/folderName, one at a time.
    static void download(Repo repo, const std::filesystem::path &to, const std::optional<std::string> &variant,
                         const NameSet &additionalModelNames, const DownloadConfig &config,
                         DownloadProgressHandler progressHandler,
                         std::optional<URLSessionConfiguration> configuration, const CallOptions &options);

    // One folder of the hub repository into to/subdirectory, up to config.maxConcurrentFiles at once.
    // `subdirectory` must be a relative path that stays inside `to`, or "" for the repository root;
    // files land at `to` plus their path in the repository.
    static void download(Repo repo, const std::string &subdirectory, const std::filesystem::path &to,
                         const DownloadConfig &config, DownloadProgressHandler progressHandler,
                         std::function<bool(const std::string &)> shouldSkip,
                         std::optional<URLSessionConfiguration> configuration, const CallOptions &options);

    // Single files fetched outside the catalogue, with retries; a body `check` (the file's reader)
    // refuses is thrown as UnusableBody.
    static std::vector<std::uint8_t> fetchFile(const std::string &from, const std::string &description,
                                               int maxAttempts, double minBackoff, const HubFileCheck &check,
                                               const CallOptions &options);
    // The same, stored at `destination` by the one write the check reads (HubFileCheck::storeReceived):
    // a refused body leaves the destination as it was. Returns the bytes stored.
    static std::size_t fetchFileTo(const std::string &from, const std::string &description,
                                   const std::filesystem::path &destination, int maxAttempts, double minBackoff,
                                   const HubFileCheck &check, const CallOptions &options);
    // The same file streamed into `destination` through "<destination>.partial" (retries resume it), with
    // `observer` seeing every byte as it is written, and moved into place only when `accept` then agrees.
    // False when it does not. Holds the destination's lock throughout; whatever the outcome, no partial
    // data remains and a refused or failed transfer leaves the destination as it was.
    static bool fetchFileInto(const std::string &from, const std::string &description,
                              const std::filesystem::path &destination, int maxAttempts, double minBackoff,
                              const ContentObserver &observer, const std::function<bool()> &accept,
                              const CallOptions &options);
    static std::pair<std::vector<std::uint8_t>, platform::net::HttpResponseHead>
    fetchWithAuth(const std::string &from, const CallOptions &options);

    // Loading, with one refetch-and-retry of a damaged cache.
    static LoadedModels loadModels(Repo repo, const std::vector<std::string> &modelNames,
                                   const std::filesystem::path &directory,
                                   platform::coreml::MLComputeUnits computeUnits,
                                   const std::optional<std::string> &variant, const DownloadConfig &config,
                                   DownloadProgressHandler progressHandler, const CallOptions &options);

    // Fills the cache with `requiredFiles` and runs `load`; after a failure that may be a damaged
    // cache, fetches the files it read again (the old ones come back when that fails) and tries exactly
    // once more.
    template <class Result>
    static Result loadWithRecovery(Repo repo, const std::filesystem::path &directory,
                                   const NameSet &requiredFiles, const std::optional<std::string> &variant,
                                   const DownloadConfig &config, DownloadProgressHandler progressHandler,
                                   const std::function<Result()> &load, const CallOptions &options) {
        if constexpr (std::is_void_v<Result>) {
            runWithRecovery(repo, directory, requiredFiles, variant, config, progressHandler, load, options);
        } else {
            std::optional<Result> result;
            runWithRecovery(
                repo, directory, requiredFiles, variant, config, progressHandler,
                [&] { result.emplace(load()); }, options);
            return std::move(*result);
        }
    }

    // After a second failed load: one log line telling a truncated cache from an intact one. Never fails.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path &directory,
                                            const NameSet &requiredFiles, const CallOptions &options);

    // A failure of the runtime to support the model (not a damaged cache).
    static bool isUnsupportedModel(const std::exception_ptr &error);
    // A model the hub does not have or does not hand out (no such file, repository or revision, or a
    // refused request): no cached file is at fault, and fetching again cannot help.
    static bool isMissingOnHub(const std::exception_ptr &error);
    // Whether a failed load may cost cached files: never in offline mode, nor for a cancellation, a
    // transient network failure, a model the runtime cannot run or a model the hub does not have.
    static bool mayPurgeAfter(const std::exception_ptr &error);
    // Deletes the named items of a repository folder (a bundle or a file, with its partial data) under
    // the folder's lock, and nothing else: the folder may hold other variants' models, and an item past
    // a link in it is the user's (left, with a warning). Never fails.
    static void purgeCachedItems(const std::filesystem::path &repoFolder, const NameSet &names,
                                 std::stop_token stop);

private:
    // The listed paths as places in the repository folder (without the sub-folder prefix).
    static std::vector<std::string> relativePaths(const std::vector<RemoteFile> &entries,
                                                  const std::optional<std::string> &sub);
    // One listed file into its destination: resumable, retried, validated, then moved into place.
    static void fetchRemoteFile(Repo repo, const RemoteFile &file, const std::filesystem::path &destination,
                                const std::string &revision, const LiveBytesCallback &onProgress,
                                const DownloadConfig &config,
                                const std::optional<URLSessionConfiguration> &configuration,
                                const CallOptions &options);
    // The download, replacing the named items of the repository folder (names relative to it) where the
    // hub publishes them: they are set aside once the listing is in, and put back when the fetch fails.
    // An item the hub does not publish is left as it is.
    static void downloadReplacing(Repo repo, const std::filesystem::path &to,
                                  const std::optional<std::string> &variant, const NameSet &additionalModelNames,
                                  const NameSet &replacing, const DownloadConfig &config,
                                  DownloadProgressHandler progressHandler,
                                  std::optional<URLSessionConfiguration> configuration,
                                  const CallOptions &options);
    static void runWithRecovery(Repo repo, const std::filesystem::path &directory,
                                const NameSet &requiredFiles, const std::optional<std::string> &variant,
                                const DownloadConfig &config, const DownloadProgressHandler &progressHandler,
                                const std::function<void()> &load, const CallOptions &options);
    // `failedModel` names the model whose layout check or load failed, and stays empty when the
    // attempt failed before any model was read.
    static LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string> &modelNames,
                                       const std::filesystem::path &directory,
                                       platform::coreml::MLComputeUnits computeUnits,
                                       const std::optional<std::string> &variant,
                                       const DownloadConfig &config,
                                       const DownloadProgressHandler &progressHandler,
                                       const CallOptions &options, std::string &failedModel,
                                       const NameSet &replacing = {});
};

} // namespace DuzezorEduzu
