#include "DuzezorEduzu/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"

#include <exception>

namespace DuzezorEduzu::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger &luxTtsDownloaderLogger() {
    static const AppLogger logger("LuxTtsResourceDownloader");
    return logger;
}

fs::path luxTtsDefaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

} // namespace

fs::path ensureModels(const std::optional<fs::path> &directory, const std::string &variant,
                      DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const fs::path root = directory ? callerFolder(*directory) : luxTtsDefaultCacheRoot();
    const fs::path modelFolder = root / folderName(Repo::luxtts);
    if (ModelCompleteness::isComplete(modelFolder, ModelNames::LuxTts::requiredFiles(variant))) {
        luxTtsDownloaderLogger().info("LuxTTS assets found in cache at " + modelFolder.string());
        return modelFolder;
    }
    luxTtsDownloaderLogger().info("Downloading LuxTTS CoreML assets (" + variant +
                                  "/) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::defaultConfig(),
                           std::move(progressHandler), std::nullopt, options);
    } catch (...) {
        Cancellation::rethrowIfCancellation(std::current_exception());
        throw LuxTtsError::downloadFailed(DownloadError::describe(std::current_exception()));
    }
    return modelFolder;
}

} // namespace DuzezorEduzu::LuxTtsResourceDownloader
