// Loading models from the cache, with one purge-and-retry when a load fails.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

std::string quotedList(const std::vector<std::string> &names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", \"" : "\"") + names[i] + "\"";
    return text + "]";
}

// Missing names of `wanted`: all of them when the marker says the folder holds another revision.
std::vector<std::string> missingNames(const fs::path &repoFolder, Repo repo, const ModelHub::NameSet &wanted,
                                      const std::function<std::vector<std::string>()> &perFileTest) {
    const std::string revisionName = ModelRegistry::mapRevision(remotePath(repo), revision(repo));
    if (ModelCache::isRevisionTrusted(repoFolder, revisionName))
        return perFileTest();
    return std::vector<std::string>(wanted.begin(), wanted.end()); // a set: already sorted
}

ModelHub::NameSet minus(const ModelHub::NameSet &a, const ModelHub::NameSet &b) {
    ModelHub::NameSet result;
    for (const auto &name : a)
        if (!b.count(name))
            result.insert(name);
    return result;
}

// What to do with the first failure of a load. Returns normally when the items the load read may be
// damaged, to be purged and fetched once more; otherwise rethrows the failure with the cache kept.
// Offline, a failure of the items read is refused as a cached copy that cannot be used.
void applyRecoveryPolicy(const std::exception_ptr &failure, const std::string &what,
                         const std::vector<fs::path> &itemsRead) {
    const AppLogger &logger = ModelHub::logger();
    const std::string description = DownloadError::describe(failure);
    if (RetryPolicy::isCancellation(failure)) {
        logger.info("Load cancelled; preserving model cache. " + description);
        std::rethrow_exception(failure);
    }
    if (RetryPolicy::isRetryable(failure)) {
        logger.warning("Load failed with transient network error; preserving model cache for resume. " +
                       description);
        std::rethrow_exception(failure);
    }
    // The files are fine; our runtime cannot run them. Deleting the user's download would not help.
    if (ModelHub::isUnsupportedModel(failure)) {
        logger.warning("Load failed because the model uses something this runtime does not support; "
                       "preserving model cache. " +
                       description);
        std::rethrow_exception(failure);
    }
    // Nothing cached is at fault, and the hub would not give the file a second time either.
    if (ModelHub::isMissingOnHub(failure)) {
        logger.warning("Load failed because the hub does not have a required file; preserving model cache. " +
                       description);
        std::rethrow_exception(failure);
    }
    if (ModelHub::offlineMode()) {
        logger.warning("Offline mode: load failed and re-download blocked. " + description);
        if (itemsRead.empty())
            std::rethrow_exception(failure);
        CachedCopy::refuseOffline(what, itemsRead, failure, logger);
    }
}

// The settings and vocabularies beside the models, which every download brings along: a load reads them
// too (a damaged one fails it as surely as a damaged model), and they cost little to fetch again.
ModelHub::NameSet hubLoadPlainFilesBeside(const fs::path &repoFolder) {
    ModelHub::NameSet names;
    std::error_code error;
    for (fs::directory_iterator entry(repoFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code typeError;
        if (!entry->is_regular_file(typeError) || entry->is_symlink(typeError) || name.starts_with("."))
            continue;
        if (!name.ends_with(".json") && !name.ends_with(".txt"))
            continue;
        names.insert(name);
    }
    return names;
}

// The file or folder standing at `path` (never followed), or none.
std::optional<std::pair<dev_t, ino_t>> hubLoadEntryIdentity(const fs::path &path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
        return std::nullopt;
    return std::pair{entry.st_dev, entry.st_ino};
}

void announcePurge(const std::exception_ptr &failure) {
    ModelHub::logger().warning("First load failed: " + DownloadError::describe(failure));
    ModelHub::logger().info("Deleting cache and re-downloading\u2026");
}

} // namespace

void ModelHub::runWithRecovery(Repo repo, const fs::path &directory, const NameSet &requiredFiles,
                               const std::optional<std::string> &variant, const DownloadConfig &config,
                               const DownloadProgressHandler &progressHandler,
                               const std::function<void()> &load, const CallOptions &options) {
    const std::string folder(folderName(repo));
    checkDownloadConfig(config, folder);
    SystemInfo::logOnce(logger());
    const fs::path repoFolder = directory / folder;
    const NameSet added = minus(requiredFiles, ModelNames::getRequiredModelNames(repo, variant));

    // `replacing`: items a failed load read, fetched again where the hub publishes them.
    const auto fill = [&](const NameSet &replacing) {
        auto missing = missingNames(repoFolder, repo, requiredFiles, [&] {
            return ModelCache::incompleteFiles(repoFolder, requiredFiles);
        });
        if (!replacing.empty())
            missing.assign(requiredFiles.begin(), requiredFiles.end());
        if (missing.empty()) {
            logger().info("Found " + folder + " locally, no download needed");
            return;
        }
        if (offlineMode()) {
            logger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() +
                           ": " + quotedList(missing));
            throw DownloadError::modelMissing(folder, missing);
        }
        logger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " +
                      quotedList(missing));
        downloadReplacing(repo, directory, variant, added, replacing, config, progressHandler, std::nullopt,
                          options);
    };

    // The check, the download and the load see one state of the folder: no other caller fills or
    // purges it in between.
    const DestinationLock lock(repoFolder, options.stop);
    fill({});
    std::exception_ptr first;
    try {
        load();
        return;
    } catch (...) {
        first = std::current_exception();
    }
    NameSet replacing = requiredFiles;
    replacing.merge(hubLoadPlainFilesBeside(repoFolder));
    std::vector<fs::path> itemsRead;
    for (const auto &name : replacing)
        itemsRead.push_back(repoFolder / name);
    applyRecoveryPolicy(first, folder + " models", itemsRead);
    // Only the files this load needed: the folder may hold other variants' models. A failure here ends
    // the call as it is, without diagnosis, with the old files back in place.
    announcePurge(first);
    fill(replacing);
    try {
        load();
    } catch (...) {
        const auto second = std::current_exception();
        if (!RetryPolicy::isCancellation(second))
            logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, options);
        std::rethrow_exception(second);
    }
}

ModelHub::LoadedModels
ModelHub::loadModels(Repo repo, const std::vector<std::string> &modelNames, const fs::path &directory,
                     platform::coreml::MLComputeUnits computeUnits, const std::optional<std::string> &variant,
                     const DownloadConfig &config, DownloadProgressHandler progressHandler,
                     const CallOptions &options) {
    // A record without meaning is the caller's fault, never a reason to clear the cache.
    checkDownloadConfig(config, std::string(folderName(repo)));
    SystemInfo::logOnce(logger());
    // What stands at each model's place before this call reads it: a recovery that finds another entry
    // there later knows another caller has fetched it meanwhile.
    const fs::path repoFolder = directory / std::string(folderName(repo));
    std::map<std::string, std::optional<std::pair<dev_t, ino_t>>> entriesBefore;
    for (const auto &name : modelNames)
        entriesBefore[name] = hubLoadEntryIdentity(repoFolder / name);
    std::string failedModel;
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                              options, failedModel);
    } catch (...) {
        const auto first = std::current_exception();
        const std::string folder(folderName(repo));
        std::vector<fs::path> itemsRead;
        if (!failedModel.empty())
            itemsRead.push_back(directory / folder / failedModel);
        applyRecoveryPolicy(first, folder + " model " + failedModel, itemsRead);
        // The check or the download failed, not a cached model: purging would cost files and fix nothing.
        if (failedModel.empty()) {
            logger().warning("Load failed before any model was read; preserving model cache. " +
                             DownloadError::describe(first));
            throw;
        }
        announcePurge(first);
    }
    // One recovery of the folder at a time; a caller that waited here first tries the copy another
    // caller fetched meanwhile.
    const DestinationLock lock(repoFolder, options.stop);
    if (hubLoadEntryIdentity(repoFolder / failedModel) != entriesBefore[failedModel]) {
        try {
            std::string ignored;
            return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                                  options, ignored);
        } catch (...) {
            Cancellation::rethrowIfCancellation(std::current_exception(), options.stop);
        }
    }
    // Only the model that failed: the folder may hold other variants' models.
    try {
        std::string secondFailedModel;
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                              options, secondFailedModel, {failedModel});
    } catch (...) {
        const auto second = std::current_exception();
        if (!RetryPolicy::isCancellation(second)) {
            NameSet files = ModelNames::getRequiredModelNames(repo, variant);
            files.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, files, options);
        }
        std::rethrow_exception(second);
    }
}

ModelHub::LoadedModels ModelHub::loadModelsOnce(Repo repo, const std::vector<std::string> &modelNames,
                                                const fs::path &directory,
                                                platform::coreml::MLComputeUnits computeUnits,
                                                const std::optional<std::string> &variant,
                                                const DownloadConfig &config,
                                                const DownloadProgressHandler &progressHandler,
                                                const CallOptions &options, std::string &failedModel,
                                                const NameSet &replacing) {
    SystemInfo::logOnce(logger());
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        throw fs::filesystem_error("Could not create the models folder", directory, error);

    const std::string folder(folderName(repo));
    const fs::path repoFolder = directory / folder;
    // The check, the download and the loads see one state of the folder: no other caller fills or
    // purges it in between.
    const DestinationLock lock(repoFolder, options.stop);
    const NameSet standard = ModelNames::getRequiredModelNames(repo, variant);
    NameSet wanted = standard;
    wanted.insert(modelNames.begin(), modelNames.end());

    const auto missing =
        missingNames(repoFolder, repo, wanted, [&] { return ModelCache::missingModels(repoFolder, wanted); });
    if (missing.empty() && replacing.empty()) {
        logger().info("Found " + folder + " locally, no download needed");
        if (progressHandler)
            progressHandler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});
    } else if (offlineMode() && !missing.empty()) {
        logger().error("Offline mode: required models missing at " + repoFolder.string() + ": " +
                       quotedList(missing));
        throw DownloadError::modelMissing(folder, missing);
    } else {
        logger().info("Models not found in cache at " + repoFolder.string());
        const NameSet added = minus(NameSet(modelNames.begin(), modelNames.end()), standard);
        downloadReplacing(repo, directory, variant, added, replacing, config, progressHandler, std::nullopt,
                          options);
    }

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);

    LoadedModels models;
    const std::size_t count = modelNames.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (options.stop.stop_requested())
            throw CancellationError();
        const std::string &name = modelNames[i];
        const fs::path modelPath = repoFolder / name;
        failedModel = name;
        ModelCache::validateCompiledModelLayout(modelPath, name);
        if (progressHandler)
            progressHandler(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count),
                                             DownloadPhase::compiling(name)});
        const auto started = std::chrono::steady_clock::now();
        auto model = platform::coreml::MLModel::load(modelPath, configuration);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        failedModel.clear();
        models[name] = std::move(model);
        char milliseconds[64];
        std::snprintf(milliseconds, sizeof milliseconds, "%.2f", elapsed.count());
        logger().info("Compiled model " + name + " in " + milliseconds + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler)
        progressHandler(DownloadProgress{1.0, DownloadPhase::compiling("")});
    return models;
}

} // namespace DuzezorEduzu
