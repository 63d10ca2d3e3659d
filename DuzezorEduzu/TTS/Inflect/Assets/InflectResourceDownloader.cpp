#include "DuzezorEduzu/TTS/Inflect/Assets/InflectResourceDownloader.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"

#include <exception>
#include <string>
#include <vector>

namespace DuzezorEduzu::InflectResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger &inflectDownloaderLogger() {
    static const AppLogger logger("InflectResourceDownloader");
    return logger;
}

bool inflectDownloaderPresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

fs::path inflectDefaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!inflectDownloaderPresent(root))
        fs::create_directories(root);
    return root;
}

} // namespace

fs::path ensureModels(InflectVariant variant, const std::optional<fs::path> &directory,
                      DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const fs::path root = directory ? callerFolder(*directory) : inflectDefaultCacheRoot();
    const Repo repository = repo(variant);
    const fs::path folder = root / folderName(repository);
    const std::string name(rawValue(variant));
    const auto required = ModelNames::Inflect::requiredModels();

    const auto incomplete = ModelCompleteness::incompleteItems(folder, required);
    if (incomplete.empty()) {
        inflectDownloaderLogger().info("Inflect " + name + " models found in cache at " + folder.string());
        return folder;
    }
    const auto download = [&] {
        inflectDownloaderLogger().info("Downloading Inflect " + name +
                                       " CoreML models from HuggingFace\u2026");
        try {
            ModelHub::download(repository, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                               progressHandler, std::nullopt, options);
        } catch (...) {
            Cancellation::rethrowIfCancellation(std::current_exception());
            throw InflectError::downloadFailed(DownloadError::describe(std::current_exception()));
        }
    };
    // A model that is there but incomplete (its files cut short) is a damaged copy: the download keeps
    // files that exist, so it is set aside and fetched whole.
    std::vector<fs::path> damaged;
    for (const auto &item : incomplete)
        if (inflectDownloaderPresent(folder / item))
            damaged.push_back(folder / item);
    if (damaged.empty()) {
        download();
        return folder;
    }
    const CachedCopy copy{"Inflect " + name + " models", damaged, download, &inflectDownloaderLogger(),
                          options.stop};
    copy.use<void>([&] {
        const auto still = ModelCompleteness::incompleteItems(folder, required);
        if (!still.empty())
            throw InflectError::corruptedModel(still.front(), "its files are missing or cut short");
    });
    return folder;
}

} // namespace DuzezorEduzu::InflectResourceDownloader
