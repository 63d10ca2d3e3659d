#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLComputeUnitsName.h"
#include "platform/coreml/MLModel.h"

#include <exception>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

namespace {

bool paradeeStorePresent(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

fs::path paradeeDefaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!paradeeStorePresent(root))
        fs::create_directories(root);
    return root;
}

} // namespace

ParadeeModelStore::ParadeeModelStore(ParadeeVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : logger("ParadeeModelStore"), variant(variant), directory(std::move(directory)),
      computeUnits(computeUnits) {}

ParadeeModelStore::~ParadeeModelStore() {
    // A load left by every caller may still be running on this store.
    loading_.stopAndWait();
}

fs::path ParadeeModelStore::ensureModels(const ModelHub::CallOptions &options) const {
    const fs::path root = directory ? callerFolder(*directory) : paradeeDefaultCacheRoot();
    const fs::path folder = root / folderName(repo(variant));
    if (ModelCompleteness::isComplete(folder, ModelNames::Paradee::requiredModels()))
        return folder;
    logger.info("Downloading Paradee " + std::string(rawValue(variant)) +
                " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repo(variant), root, std::nullopt, {}, DownloadConfig::defaultConfig(), {},
                           std::nullopt, options);
    } catch (...) {
        Cancellation::rethrowIfCancellation(std::current_exception());
        throw ParadeeError::downloadFailed(DownloadError::describe(std::current_exception()));
    }
    return folder;
}

ParadeeModelStore::ModelPtr ParadeeModelStore::loadModel(const fs::path &repoDir,
                                                         const std::string &fileName) const {
    const fs::path url = repoDir / fileName;
    if (!paradeeStorePresent(url))
        throw ParadeeError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    try {
        return MLModel::load(url, configuration);
    } catch (const std::exception &error) {
        throw ParadeeError::corruptedModel(fileName, error.what());
    }
}

void ParadeeModelStore::loadIfNeeded(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (textModel && acousticModel && vocab)
        return;
    // The models' LSTMs abort on the GPU, so any choice that may place them there is refused.
    if (computeUnits != MLComputeUnits::cpuOnly && computeUnits != MLComputeUnits::cpuAndNeuralEngine) {
        const bool known = computeUnits == MLComputeUnits::cpuAndGPU || computeUnits == MLComputeUnits::all;
        throw ParadeeError::unsupportedComputeUnits(
            std::string(known ? *platform::coreml::caseName(computeUnits) : "unknown"));
    }
    const auto unloadsAtStart = unloads_.mark();

    // The download and the loads run unlocked; the three are installed together, and only when an
    // unload() did not come meanwhile. The caller's stop ends its own wait; the transfer stops when no
    // caller still waits for it.
    loading_.join(
        lock, options.stop,
        [this, timing = options.timing](std::stop_token transferStop) {
            const ModelHub::CallOptions transfer{transferStop, timing};
            const fs::path folder = ensureModels(transfer);
            const std::string textName(ModelNames::Paradee::textFile);
            const std::string acousticName(ModelNames::Paradee::acousticFile);
            const std::string vocabName(ModelNames::Paradee::vocabFile);
            // Files that are all there but do not load (cut short, overwritten) are fetched once more.
            const CachedCopy copy{"Paradee " + std::string(rawValue(variant)) + " models",
                                  {folder / textName, folder / acousticName, folder / vocabName},
                                  [&] { ensureModels(transfer); },
                                  &logger,
                                  transferStop};
            LoadedModels got = copy.use<LoadedModels>([&] {
                LoadedModels loaded;
                loaded.text = loadModel(folder, textName);
                loaded.acoustic = loadModel(folder, acousticName);
                try {
                    loaded.vocab =
                        std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / vocabName));
                } catch (const std::exception &error) {
                    throw ParadeeError::modelFileNotFound(vocabName + ": " + error.what());
                }
                return loaded;
            });
            got.folder = folder.string();
            return got;
        },
        [this, unloadsAtStart](const LoadedModels &got) {
            if (!unloads_.isCurrent(unloadsAtStart))
                throw ParadeeError::cleanedUpWhileLoading();
            textModel = got.text;
            acousticModel = got.acoustic;
            vocab = got.vocab;
            logger.info("Paradee " + std::string(rawValue(variant)) + " loaded from " + got.folder + " (" +
                        std::string(*platform::coreml::caseName(computeUnits)) + ")");
        },
        [] { throw CancellationError(); });
}

std::pair<ParadeeModelStore::ModelPtr, ParadeeModelStore::ModelPtr> ParadeeModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel || !acousticModel)
        throw ParadeeError::notInitialized();
    return {textModel, acousticModel};
}

ParadeeModelStore::InUse ParadeeModelStore::inUse() const {
    std::lock_guard lock(mutex_);
    if (!textModel || !acousticModel || !vocab)
        throw ParadeeError::notInitialized();
    return {textModel, acousticModel, vocab};
}

std::shared_ptr<const KokoroAneVocab> ParadeeModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab)
        throw ParadeeError::notInitialized();
    return vocab;
}

void ParadeeModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel.reset();
    acousticModel.reset();
    vocab.reset();
    unloads_.advance();
}

} // namespace DuzezorEduzu
