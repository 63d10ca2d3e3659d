#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"

#include <exception>

namespace DuzezorEduzu::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger &styleDownloaderLogger() {
    static const AppLogger logger("StyleTTS2ResourceDownloader");
    return logger;
}

// A file or folder at the path counts as present; size and contents are the hub's business.
bool styleDownloaderPresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

bool styleDownloaderAllPresent(const fs::path &folder, const ModelNames::NameSet &names) {
    return ModelCompleteness::isComplete(folder, names);
}

fs::path styleDownloaderRoot(const std::optional<fs::path> &directory) {
    return directory ? callerFolder(*directory) : defaultCacheRoot();
}

// The folder with as many trailing components removed as the repository's local folder name has,
// counted on the folder as meant ("styletts2/" and "styletts2/." are the folder styletts2).
fs::path styleDownloaderParentOf(const fs::path &given, std::string_view localName) {
    fs::path folder = callerFolder(given);
    for (const auto &component : fs::path(localName)) {
        (void)component;
        folder = folder.parent_path();
    }
    return folder;
}

// A stop surfaces as the cancellation it is, never as a failed download.
std::string styleDownloaderDescribeCurrent() {
    Cancellation::rethrowIfCancellation(std::current_exception());
    return DownloadError::describe(std::current_exception());
}

} // namespace

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!styleDownloaderPresent(root))
        fs::create_directories(root);
    return root;
}

fs::path ensureDefaultModels(const std::optional<fs::path> &directory,
                             DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const fs::path root = styleDownloaderRoot(directory);
    const fs::path folder = root / folderName(Repo::styletts2);
    if (styleDownloaderAllPresent(folder, ModelNames::StyleTTS2::requiredModels())) {
        styleDownloaderLogger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    styleDownloaderLogger().info(
        "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           std::move(progressHandler), std::nullopt, options);
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(styleDownloaderDescribeCurrent());
    }
    return folder;
}

void ensureBucket(int forT, const fs::path &in, const ModelHub::CallOptions &options) {
    const auto files = ModelNames::StyleTTS2::bucketModels(forT);
    if (files.empty())
        throw StyleTTS2Error::noBucketAvailable(forT);
    const std::size_t missing = ModelCompleteness::incompleteItems(in, files).size();
    if (missing == 0)
        return;
    styleDownloaderLogger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" +
                                 std::to_string(missing) + " bundles)");
    const fs::path root = styleDownloaderParentOf(in, folderName(Repo::styletts2));
    try {
        ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {},
                           DownloadConfig::defaultConfig(), {}, std::nullopt, options);
    } catch (...) {
        throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " +
                                             styleDownloaderDescribeCurrent());
    }
}

void ensureG2PAssets(const std::optional<fs::path> &directory, DownloadProgressHandler progressHandler,
                     const ModelHub::CallOptions &options) {
    const fs::path root = styleDownloaderRoot(directory);
    if (styleDownloaderAllPresent(root / folderName(Repo::kokoro), ModelNames::G2P::requiredModels()))
        return;
    styleDownloaderLogger().info(
        "Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::kokoro, root, "g2p-only", {}, DownloadConfig::defaultConfig(),
                           std::move(progressHandler), std::nullopt, options);
    } catch (...) {
        throw StyleTTS2Error::downloadFailed("kokoro G2P assets: " + styleDownloaderDescribeCurrent());
    }
}

fs::path ensureLexiconCache(std::stop_token stop) {
    const fs::path folder = defaultCacheRoot() / folderName(Repo::kokoro);
    fs::create_directories(folder);
    const std::string fileName(LexiconAssetCache::fileName);
    const fs::path target = folder / fileName;
    try {
        // A cached copy the lexicon's reader refuses (cut short, replaced by a page, without words) is
        // fetched once more.
        const std::string address = HubAddress::file(remotePath(Repo::kokoro), "main", fileName);
        AssetDownloader::ensureUsable({fileName, address, target, true, AssetDownloader::TransferMode::data(),
                                       HubFileCheck::ofBytes(LexiconAssetCache::CachePayload::requireWords)},
                                      HFClient::session(), styleDownloaderLogger(), stop);
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(fileName + ": " + styleDownloaderDescribeCurrent());
    }
    return target;
}

} // namespace DuzezorEduzu::StyleTTS2ResourceDownloader
