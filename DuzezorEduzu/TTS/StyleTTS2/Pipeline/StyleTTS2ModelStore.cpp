#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

namespace {

namespace StyleNames = ModelNames::StyleTTS2;

// Only whether the caller asked for the CPU alone matters; otherwise each stage has its own choice.
MLComputeUnits styleStoreUnits(MLComputeUnits requested, MLComputeUnits otherwise) {
    return requested == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : otherwise;
}

const StyleTTS2ModelStore::ModelPtr &styleStoreRequire(const StyleTTS2ModelStore::ModelPtr &model) {
    if (!model)
        throw StyleTTS2Error::notInitialized();
    return model;
}

std::string styleStoreBucketFile(bool bert, int bucket) {
    switch (bucket) {
    case 64:
        return std::string(bert ? StyleNames::bertT64File : StyleNames::fusedDiffusionSamplerT64File);
    case 128:
        return std::string(bert ? StyleNames::bertT128File : StyleNames::fusedDiffusionSamplerT128File);
    default:
        return std::string(bert ? StyleNames::bertT256File : StyleNames::fusedDiffusionSamplerT256File);
    }
}

} // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger("StyleTTS2ModelStore"), directory(std::move(directory)), computeUnits(computeUnits) {}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::loadModel(const fs::path &folder,
                                                             const std::string &fileName,
                                                             MLComputeUnits units) const {
    const fs::path url = folder / fileName;
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(url, ignored)))
        throw StyleTTS2Error::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    ModelPtr model;
    try {
        model = MLModel::load(url, configuration);
    } catch (const std::exception &error) {
        throw StyleTTS2Error::corruptedModel(fileName, error.what());
    }
    logger.info("Loaded " + fileName);
    return model;
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::loadFetchingOnce(const fs::path &folder,
                                                                    const std::string &fileName,
                                                                    MLComputeUnits units,
                                                                    const std::function<void()> &refetch,
                                                                    std::stop_token stop) const {
    // A model that is all there but does not load (cut short, overwritten) is fetched once more.
    const CachedCopy copy{
        "StyleTTS2 model " + fileName, {folder / fileName}, refetch, &logger, std::move(stop)};
    return copy.use<ModelPtr>([&] { return loadModel(folder, fileName, units); });
}

void StyleTTS2ModelStore::loadIfNeeded(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    // The last stage: earlier ones may stay from a load that failed halfway.
    if (decoderUpsampleModel)
        return;
    const auto unloadsAtStart = unloads_.mark();

    struct Stage {
        std::string_view file;
        MLComputeUnits otherwise;
        ModelPtr StyleTTS2ModelStore::*field;
    };
    static const Stage stages[] = {
        {StyleNames::textEncoderFile, MLComputeUnits::cpuOnly, &StyleTTS2ModelStore::textEncoderModel},
        {StyleNames::bertFile, MLComputeUnits::all, &StyleTTS2ModelStore::bertModel_},
        {StyleNames::refEncoderFile, MLComputeUnits::cpuAndGPU, &StyleTTS2ModelStore::refEncoderModel},
        {StyleNames::fusedDiffusionSamplerFile, MLComputeUnits::all,
         &StyleTTS2ModelStore::fusedDiffusionSamplerModel},
        {StyleNames::durationPredictorFile, MLComputeUnits::cpuOnly,
         &StyleTTS2ModelStore::durationPredictorModel},
        {StyleNames::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly,
         &StyleTTS2ModelStore::fusedF0nHarSourceModel},
        {StyleNames::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine,
         &StyleTTS2ModelStore::decoderPreModel},
        {StyleNames::decoderUpsampleFile, MLComputeUnits::cpuOnly,
         &StyleTTS2ModelStore::decoderUpsampleModel},
    };
    // Under the lock: the folder and the stages a load got.
    const auto install = [this](const LoadedStages &got) {
        repoDirectory = got.folder;
        for (std::size_t i = 0; i < got.models.size(); ++i)
            this->*stages[i].field = got.models[i];
    };

    // The download and the loads run unlocked; what they got is installed under the lock, and only
    // when an unload() did not come meanwhile. The caller's stop ends its own wait; the transfer stops
    // when no caller still waits for it.
    loading_.join(
        lock, options.stop,
        [this, install, unloadsAtStart, timing = options.timing](std::stop_token shared) {
            LoadedStages got;
            got.folder = StyleTTS2ResourceDownloader::ensureDefaultModels(
                directory, {}, ModelHub::CallOptions{shared, timing});
            logger.info("Loading StyleTTS2 CoreML models from " + got.folder.string() + "\u2026");
            const auto start = std::chrono::steady_clock::now();
            try {
                const auto refetch = [&] {
                    StyleTTS2ResourceDownloader::ensureDefaultModels(directory, {},
                                                                     ModelHub::CallOptions{shared, timing});
                };
                for (const auto &stage : stages)
                    got.models.push_back(loadFetchingOnce(got.folder, std::string(stage.file),
                                                          styleStoreUnits(computeUnits, stage.otherwise),
                                                          refetch, shared));
            } catch (...) {
                // The folder and the stages loaded before the failure stay, as a locked load left them.
                std::lock_guard failed(mutex_);
                if (unloads_.isCurrent(unloadsAtStart))
                    install(got);
                throw;
            }
            got.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return got;
        },
        [this, install, unloadsAtStart](const LoadedStages &got) {
            if (!unloads_.isCurrent(unloadsAtStart))
                throw StyleTTS2Error::cleanedUpWhileLoading();
            install(got);
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", got.seconds);
            logger.info(std::string("StyleTTS2 default models loaded in ") + text + "s");
        },
        [] { throw CancellationError(); });
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::present(const ModelPtr &field) const {
    std::lock_guard lock(mutex_);
    return styleStoreRequire(field);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::textEncoder() const {
    return present(textEncoderModel);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bert() const {
    return present(bertModel_);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::refEncoder() const {
    return present(refEncoderModel);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return present(fusedDiffusionSamplerModel);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::durationPredictor() const {
    return present(durationPredictorModel);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::fusedF0nHarSource() const {
    return present(fusedF0nHarSourceModel);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::decoderPre() const {
    return present(decoderPreModel);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::decoderUpsample() const {
    return present(decoderUpsampleModel);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bertModel(int forTokenCount) {
    return bucketedModel(BucketKind::bert, forTokenCount);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::samplerModel(int forTokenCount) {
    return bucketedModel(BucketKind::sampler, forTokenCount);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bucketedModel(BucketKind kind, int tokenCount) {
    const bool isBert = kind == BucketKind::bert;
    std::unique_lock lock(mutex_);
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return styleStoreRequire(isBert ? bertModel_ : fusedDiffusionSamplerModel);
    const int bucket = resolveBucket(tokenCount);
    auto &cache = isBert ? bucketBertModels : bucketSamplerModels;
    if (const auto found = cache.find(bucket); found != cache.end())
        return found->second;
    const auto key = std::make_pair(kind, bucket);
    const auto pending = bucketFetches_.find(key);
    if ((pending == bucketFetches_.end() || !pending->second.running()) && !repoDirectory)
        throw StyleTTS2Error::notInitialized();
    const auto folder = repoDirectory;
    const auto unloadsAtStart = unloads_.mark();
    return bucketFetches_[key].join(
        lock,
        [&](std::stop_token) {
            const auto refetch = [&] { ensureBucketFiles(bucket, *folder); };
            refetch();
            return loadFetchingOnce(*folder, styleStoreBucketFile(isBert, bucket),
                                    styleStoreUnits(computeUnits, MLComputeUnits::all), refetch, {});
        },
        [&](const ModelPtr &model) {
            if (unloads_.isCurrent(unloadsAtStart)) // an unload() meanwhile keeps the store empty
                cache[bucket] = model;
        });
}

void StyleTTS2ModelStore::ensureBucketFiles(int bucket, const fs::path &folder) {
    std::unique_lock lock(mutex_);
    bucketDownloads_[bucket].join(
        lock,
        [&](std::stop_token shared) {
            StyleTTS2ResourceDownloader::ensureBucket(bucket, folder, ModelHub::CallOptions{shared, {}});
            return std::monostate{};
        },
        [](std::monostate) {});
}

int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (const int bucket : StyleTTS2Constants::bucketTokenSizes)
        if (bucket >= tokenCount)
            return bucket;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory)
        throw StyleTTS2Error::notInitialized();
    return *repoDirectory;
}

StyleTTS2ModelStore::~StyleTTS2ModelStore() {
    // A load left by every caller may still be running on this store.
    loading_.stopAndWait();
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel.reset();
    bertModel_.reset();
    refEncoderModel.reset();
    fusedDiffusionSamplerModel.reset();
    durationPredictorModel.reset();
    fusedF0nHarSourceModel.reset();
    decoderPreModel.reset();
    decoderUpsampleModel.reset();
    bucketBertModels.clear();
    bucketSamplerModels.clear();
    unloads_.advance();
}

} // namespace DuzezorEduzu
