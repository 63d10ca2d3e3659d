#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/TTS/Inflect/Assets/InflectResourceDownloader.h"
#include "DuzezorEduzu/TTS/Inflect/InflectConstants.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "platform/coreml/MLModel.h"

#include <exception>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : logger("InflectModelStore"), variant_(variant), directory(std::move(directory)),
      computeUnits(computeUnits) {}

InflectModelStore::ModelPtr InflectModelStore::loadModel(const fs::path &repoDir,
                                                         const std::string &fileName) const {
    const fs::path url = repoDir / fileName;
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(url, ignored)))
        throw InflectError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    try {
        return MLModel::load(url, configuration);
    } catch (const std::exception &error) {
        throw InflectError::corruptedModel(fileName, error.what());
    }
}

InflectModelStore::ModelPtr InflectModelStore::loadFetchingOnce(const fs::path &repoDir,
                                                                const std::string &fileName,
                                                                const ModelHub::CallOptions &options) const {
    // A model that is all there but does not load (cut short, overwritten) is fetched once more.
    const CachedCopy copy{"Inflect " + std::string(rawValue(variant_)) + " model " + fileName,
                          {repoDir / fileName},
                          [&] {
                              InflectResourceDownloader::ensureModels(variant_, directory, {}, options);
                          },
                          &logger,
                          options.stop};
    return copy.use<ModelPtr>([&] { return loadModel(repoDir, fileName); });
}

void InflectModelStore::loadIfNeeded(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (encoderModel)
        return;
    const auto unloadsAtStart = unloads_.mark();

    // The download and the load run unlocked; what they got is installed under the lock, and only
    // when an unload() did not come meanwhile.
    fs::path folder;
    ModelPtr encoder;
    loading_.join(
        lock,
        [&](std::stop_token) {
            // This caller waits for the load to end, so its options may be used here.
            folder = InflectResourceDownloader::ensureModels(variant_, directory, {}, options);
            try {
                encoder = loadFetchingOnce(folder, std::string(ModelNames::Inflect::encoderFile), options);
            } catch (...) {
                // The folder stays known, as a failed encoder load left it.
                std::lock_guard failed(mutex_);
                if (unloads_.isCurrent(unloadsAtStart))
                    repoDirectory = folder;
                throw;
            }
            return std::monostate{};
        },
        [&](std::monostate) {
            if (!unloads_.isCurrent(unloadsAtStart))
                throw InflectError::cleanedUpWhileLoading();
            repoDirectory = folder;
            encoderModel = std::move(encoder);
            logger.info("Inflect " + std::string(rawValue(variant_)) + " encoder loaded from " +
                        folder.string());
        });
}

InflectModelStore::ModelPtr InflectModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel)
        throw InflectError::notInitialized();
    return encoderModel;
}

std::pair<InflectModelStore::ModelPtr, int> InflectModelStore::synthesizer(int64_t forFrames) {
    std::optional<int> bucket;
    for (const int frames : InflectConstants::frameBuckets)
        if (frames >= forFrames) {
            bucket = frames;
            break;
        }
    if (!bucket)
        throw InflectError::durationOverflow(forFrames, InflectConstants::maxFrames);

    std::unique_lock lock(mutex_);
    if (const auto found = bucketModels.find(*bucket); found != bucketModels.end())
        return {found->second, *bucket};
    if (!repoDirectory)
        throw InflectError::notInitialized();
    // Loaded unlocked, so no other call waits for it; overlapping requests for the bucket share it.
    const fs::path folder = *repoDirectory;
    const int frames = *bucket;
    const auto unloadsAtStart = unloads_.mark();
    auto model = bucketFetches_[frames].join(
        lock,
        [&](std::stop_token shared) {
            auto loaded = loadFetchingOnce(folder, ModelNames::Inflect::synthesizerFile(frames), {shared, {}});
            logger.info("Inflect " + std::string(rawValue(variant_)) + " synthesizer bucket f" +
                        std::to_string(frames) + " loaded");
            return loaded;
        },
        [&](const ModelPtr &loaded) {
            if (unloads_.isCurrent(unloadsAtStart)) // an unload() meanwhile keeps the store empty
                bucketModels[frames] = loaded;
        });
    return {model, frames};
}

void InflectModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel.reset();
    bucketModels.clear();
    unloads_.advance();
}

} // namespace DuzezorEduzu
