#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLModel.h"

#include <exception>

namespace DuzezorEduzu::ChatterboxModelSet {

namespace fs = std::filesystem;

namespace {


std::vector<fs::path> chatterboxAuxPaths(const Layout &layout, const fs::path &repoDir) {
    std::vector<fs::path> paths;
    for (const auto &aux : layout.auxFiles)
        paths.push_back(repoDir / aux.path);
    return paths;
}

bool chatterboxSetComplete(const Layout &layout, const fs::path &repoDir) {
    ModelNames::NameSet aux;
    for (const auto &file : layout.auxFiles)
        aux.insert(file.path);
    return ModelCompleteness::isComplete(repoDir, {layout.models.begin(), layout.models.end()}) &&
           ModelCompleteness::isComplete(repoDir, aux);
}

} // namespace

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

fs::path ensureFiles(const Layout &layout, const std::optional<fs::path> &directory,
                     const DownloadProgressHandler &progressHandler, const AppLogger &logger,
                     const ModelHub::CallOptions &options) {
    const fs::path root = directory ? callerFolder(*directory) : defaultCacheRoot();
    const fs::path repoDir = root / folderName(layout.repo);
    if (chatterboxSetComplete(layout, repoDir)) {
        logger.info(layout.label + " assets found in cache at " + repoDir.string());
        return repoDir;
    }
    logger.info(layout.downloadLine);
    ModelHub::download(layout.repo, root, layout.variant, {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt, options);
    ensureAuxAssets(layout, repoDir, logger, options.stop);
    return repoDir;
}

void ensureAuxAssets(const Layout &layout, const fs::path &repoDir, const AppLogger &logger,
                     std::stop_token stop) {
    for (const auto &aux : layout.auxFiles) {
        const fs::path local = repoDir / aux.path;
        fs::create_directories(local.parent_path());
        // A plain GET without token or retry; a non-2xx answer names the file and its status.
        const AssetDownloader::Descriptor asset{layout.fetchPrefix + aux.path,
                                                HubAddress::file(remotePath(layout.repo), "main", aux.path),
                                                local,
                                                true,
                                                AssetDownloader::TransferMode::data(),
                                                aux.check};
        try {
            AssetDownloader::ensureUsable(asset, HFClient::session(), logger, stop);
        } catch (const AssetDownloader::UnusableBody &refused) {
            // The reader's own error, as the load would have raised it.
            refused.rethrowRefusal();
        }
    }
}

std::vector<std::shared_ptr<platform::coreml::MLModel>>
loadModels(const Layout &layout, const fs::path &repoDir, const DownloadProgressHandler &progressHandler,
           const AppLogger &logger, const ModelHub::CallOptions &options) {
    std::vector<fs::path> items;
    for (const auto &name : layout.models)
        items.push_back(repoDir / name);
    // Models that are all there but do not load (cut short, overwritten) are fetched once more.
    const CachedCopy copy{layout.label + " models", items,
                          [&] {
                              ModelHub::download(layout.repo, repoDir.parent_path(), layout.variant, {},
                                                 DownloadConfig::defaultConfig(), progressHandler,
                                                 std::nullopt, options);
                          },
                          &logger, options.stop};
    return copy.use<std::vector<std::shared_ptr<platform::coreml::MLModel>>>([&] {
        std::vector<std::shared_ptr<platform::coreml::MLModel>> models;
        for (const auto &name : layout.models) {
            platform::coreml::MLModelConfiguration configuration;
            configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
            models.push_back(platform::coreml::MLModel::load(repoDir / name, configuration));
        }
        return models;
    });
}

void loadAuxWithRefetch(const Layout &layout, const fs::path &repoDir, const AppLogger &logger,
                        std::stop_token stop, const std::function<void()> &loadAux) {
    // The damaged copies are set aside, not deleted: when they cannot be fetched again they come back.
    const CachedCopy copy{layout.label + " auxiliary files", chatterboxAuxPaths(layout, repoDir),
                          [&] { ensureAuxAssets(layout, repoDir, logger, stop); }, &logger, stop};
    copy.use<void>(loadAux);
}

} // namespace DuzezorEduzu::ChatterboxModelSet
