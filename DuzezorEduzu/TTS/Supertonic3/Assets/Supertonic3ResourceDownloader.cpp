#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"

#include <exception>

namespace DuzezorEduzu::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger &supertonic3DownloaderLogger() {
    static const AppLogger logger("Supertonic3ResourceDownloader");
    return logger;
}

// A stop surfaces as the cancellation it is, never as a failed download.
[[noreturn]] void supertonic3DownloadFailed(const std::string &prefix) {
    const auto failure = std::current_exception();
    Cancellation::rethrowIfCancellation(failure);
    throw Supertonic3Error::downloadFailed(prefix + DownloadError::describe(failure));
}

fs::path supertonic3RepoFolder(const std::optional<fs::path> &directory) {
    return cacheRoot(directory) / folderName(Repo::supertonic3);
}

} // namespace

fs::path cacheRoot(const std::optional<fs::path> &directory) {
    if (directory)
        return callerFolder(*directory);
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

fs::path ensureModels(const std::optional<fs::path> &directory, const std::optional<std::string> &veVariant,
                      DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const fs::path root = cacheRoot(directory);
    const fs::path repoDir = root / folderName(Repo::supertonic3);
    if (ModelCompleteness::isComplete(repoDir, ModelNames::Supertonic3::requiredFiles(veVariant))) {
        supertonic3DownloaderLogger().info("Supertonic-3 assets found in cache at " + repoDir.string());
        return repoDir;
    }
    supertonic3DownloaderLogger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig(),
                           std::move(progressHandler), std::nullopt, options);
    } catch (...) {
        supertonic3DownloadFailed("");
    }
    return repoDir;
}

std::function<void()> refetchModels(const std::optional<fs::path> &directory,
                                    const std::optional<std::string> &veVariant,
                                    const ModelHub::CallOptions &options) {
    return [directory, veVariant, options] { ensureModels(directory, veVariant, {}, options); };
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path> &directory,
                            DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const fs::path repoDir = supertonic3RepoFolder(directory);
    const std::string name = fileName(voice);
    const std::string raw(rawValue(voice));
    const fs::path file = repoDir / name;
    if (ModelCompleteness::isComplete(repoDir, {name})) {
        supertonic3DownloaderLogger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    supertonic3DownloaderLogger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    try {
        ModelHub::download(
            Repo::supertonic3, "voice_styles", repoDir, DownloadConfig::defaultConfig(),
            std::move(progressHandler), [name](const std::string &path) { return path != name; },
            std::nullopt, options);
    } catch (...) {
        supertonic3DownloadFailed("voice " + raw + ": ");
    }
    if (!ModelCompleteness::isComplete(repoDir, {name}))
        throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path> &directory,
                                     DownloadProgressHandler progressHandler,
                                     const ModelHub::CallOptions &options) {
    const fs::path file = downloadVoiceStyle(voice, directory, progressHandler, options);
    // A cached style that does not read (cut short, a page in its place) is fetched once more.
    const CachedCopy copy{"Supertonic-3 voice " + std::string(rawValue(voice)),
                          {file},
                          [&] { downloadVoiceStyle(voice, directory, progressHandler, options); },
                          &supertonic3DownloaderLogger(),
                          options.stop};
    return copy.use<Supertonic3VoiceStyle>([&] { return Supertonic3VoiceStyle::load(file); });
}

} // namespace DuzezorEduzu::Supertonic3ResourceDownloader
