#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/coreml/MLModel.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

namespace {

MLModelConfiguration supertonic3Configuration(MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

// tts.json sizes the latent (chunk_compress_factor x latent_dim channels) before any model runs: a
// width the model's own description refuses is refused at load, naming the file and its keys.
void supertonic3RequireLatentWidth(const Supertonic3Config &config, const platform::coreml::MLModel &model,
                                   const std::string &input, const std::string &modelFile) {
    const auto &inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(input);
    if (found == inputs.end() || !found->second.multiArrayConstraint ||
        found->second.multiArrayConstraint->shape.size() != 3)
        return; // the prediction names what is missing
    std::vector<int64_t> shape = found->second.multiArrayConstraint->shape;
    for (int64_t &dim : shape)
        dim = std::max<int64_t>(dim, 1);
    const int64_t channels = static_cast<int64_t>(config.ttl.chunkCompressFactor) * config.ttl.latentDim;
    shape[1] = channels;
    if (const auto refusal = platform::coreml::inputRefusal(
            found->second, platform::coreml::MLMultiArrayDataType::Float32, shape))
        throw Supertonic3Error::configLoadFailed(
            "chunk_compress_factor x latent_dim = " + std::to_string(channels) + " is not a latent width " +
            modelFile + " takes (" + *refusal + ")");
}

} // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::optional<Supertonic3Config> Supertonic3ModelStore::readConfig(const fs::path &repoDir) const {
    const fs::path file = repoDir / std::string(ModelNames::Supertonic3::configFile);
    std::error_code ignored;
    if (!fs::exists(file, ignored))
        return std::nullopt;
    try {
        return Supertonic3Config::fromJson(nlohmann::json::parse(readFileContents(file)));
    } catch (const std::exception &error) {
        logger_.warning(std::string("Failed to decode tts.json (") + error.what() +
                        "); using compile-time defaults");
        return std::nullopt;
    }
}

MLModelConfiguration Supertonic3ModelStore::estimatorConfiguration(MLComputeUnits otherwise) const {
    return supertonic3Configuration(computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly
                                                                             : otherwise);
}

void Supertonic3ModelStore::loadIfNeeded(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (textEncoderModel_)
        return;
    const auto unloadsAtStart = unloads_.mark();

    // Under the lock: the folder and tts.json a load found.
    const auto installFolder = [this](const LoadedModels &got) {
        repoDirectory_ = got.repoDir;
        if (got.config)
            config_ = *got.config;
    };
    // The download and the loads run unlocked; what they got is installed under the lock, and only
    // when an unload() did not come meanwhile. The caller's stop ends its own wait; the transfer stops
    // when no caller still waits for it.
    loading_.join(
        lock, options.stop,
        [this, installFolder, unloadsAtStart, timing = options.timing](std::stop_token transferStop) {
            LoadedModels got;
            got.repoDir = Supertonic3ResourceDownloader::ensureModels(
                directory_, veOption_.downloadVariant(), {}, ModelHub::CallOptions{transferStop, timing});
            const fs::path &repoDir = got.repoDir;
            try {
                std::vector<fs::path> items;
                for (const auto &name : ModelNames::Supertonic3::requiredFiles(veOption_.downloadVariant()))
                    items.push_back(repoDir / name);
                // Files that are all there but do not load (cut short, overwritten) are fetched once more.
                const CachedCopy copy{"Supertonic-3 models", items,
                                      Supertonic3ResourceDownloader::refetchModels(
                                          directory_, veOption_.downloadVariant(),
                                          ModelHub::CallOptions{transferStop, timing}),
                                      &logger_, transferStop};
                copy.use<void>([&] {
                    got.config = readConfig(repoDir);
                    logger_.info("Loading Supertonic-3 CoreML models from " + repoDir.string() + "\u2026");
                    const auto start = std::chrono::steady_clock::now();
                    const MLModelConfiguration shared = supertonic3Configuration(computeUnits_);
                    got.textEncoder =
                        loadModel(repoDir, std::string(ModelNames::Supertonic3::textEncoderFile), shared);
                    got.durationPredictor = loadModel(
                        repoDir, std::string(ModelNames::Supertonic3::durationPredictorFile), shared);
                    got.vocoder =
                        loadModel(repoDir, std::string(ModelNames::Supertonic3::vocoderFile), shared);
                    got.estimator = nullptr;
                    switch (veOption_.kind) {
                    case Supertonic3VectorEstimator::Kind::aneBucketed:
                        break;
                    case Supertonic3VectorEstimator::Kind::dynamic:
                        got.estimator = loadModel(repoDir,
                                                  ModelNames::Supertonic3::vectorEstimatorFile(
                                                      rawValue(veOption_.quantization), std::nullopt),
                                                  estimatorConfiguration(MLComputeUnits::cpuAndGPU));
                        break;
                    case Supertonic3VectorEstimator::Kind::fp16Dynamic:
                        got.estimator =
                            loadModel(repoDir, ModelNames::Supertonic3::vectorEstimatorFile(), shared);
                        break;
                    }
                    Supertonic3Config sizes = Supertonic3Config::defaults();
                    if (got.config) {
                        sizes = *got.config;
                    } else {
                        std::lock_guard held(mutex_);
                        sizes = config_;
                    }
                    supertonic3RequireLatentWidth(sizes, *got.vocoder, "latent",
                                                  std::string(ModelNames::Supertonic3::vocoderFile));
                    if (got.estimator)
                        supertonic3RequireLatentWidth(sizes, *got.estimator, "noisy_latent",
                                                      "the vector estimator");
                    got.seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                });
            } catch (...) {
                // A load that fails halfway installs no model; the folder and tts.json stay known.
                std::lock_guard failed(mutex_);
                if (unloads_.isCurrent(unloadsAtStart))
                    installFolder(got);
                throw;
            }
            return got;
        },
        [this, installFolder, unloadsAtStart](const LoadedModels &got) {
            if (!unloads_.isCurrent(unloadsAtStart))
                throw Supertonic3Error::cleanedUpWhileLoading();
            installFolder(got);
            textEncoderModel_ = got.textEncoder;
            durationPredictorModel_ = got.durationPredictor;
            vocoderModel_ = got.vocoder;
            vectorEstimatorModel_ = got.estimator;
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", got.seconds);
            logger_.info(std::string("Supertonic-3 models loaded in ") + text + "s");
        },
        [] { throw CancellationError(); });
}

Supertonic3ModelStore::~Supertonic3ModelStore() {
    // A load left by every caller may still be running on this store.
    loading_.stopAndWait();
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_)
        throw Supertonic3Error::notInitialized();
    return textEncoderModel_;
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    if (!durationPredictorModel_)
        throw Supertonic3Error::notInitialized();
    return durationPredictorModel_;
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    if (!vocoderModel_)
        throw Supertonic3Error::notInitialized();
    return vocoderModel_;
}

Supertonic3ModelStore::EstimatorChoice Supertonic3ModelStore::vectorEstimator(int forLatentLength) {
    std::unique_lock lock(mutex_);
    if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimatorModel_)
            throw Supertonic3Error::notInitialized();
        return {vectorEstimatorModel_, forLatentLength};
    }
    std::optional<int> bucket;
    for (const int candidate : ModelNames::Supertonic3::aneBuckets)
        if (candidate >= forLatentLength) {
            bucket = candidate;
            break;
        }
    if (!bucket)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "latent length " + std::to_string(forLatentLength) +
                                                    " exceeds largest ANE bucket 512; use a "
                                                    "dynamic VectorEstimator");
    if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end())
        return {found->second, *bucket};
    if (!repoDirectory_)
        throw Supertonic3Error::notInitialized();
    // Loaded unlocked, so no other call waits for it; overlapping requests for the bucket share it.
    const fs::path folder = *repoDirectory_;
    const int length = *bucket;
    const auto unloadsAtStart = unloads_.mark();
    ModelPtr model = bucketFetches_[length].join(
        lock,
        [&](std::stop_token stop) {
            const std::string file =
                ModelNames::Supertonic3::vectorEstimatorFile(rawValue(veOption_.quantization), length);
            // A bucket is loaded on first use: one that is missing or does not load is fetched once more.
            const CachedCopy copy{"Supertonic-3 estimator " + file,
                                  {folder / file},
                                  Supertonic3ResourceDownloader::refetchModels(
                                      directory_, veOption_.downloadVariant(), ModelHub::CallOptions{stop, {}}),
                                  &logger_,
                                  stop};
            return copy.use<ModelPtr>([&] {
                return loadModel(folder, file, estimatorConfiguration(MLComputeUnits::cpuAndNeuralEngine));
            });
        },
        [&](const ModelPtr &loaded) {
            if (unloads_.isCurrent(unloadsAtStart)) // an unload() meanwhile keeps the store empty
                bucketModels_[length] = loaded;
        });
    return {model, length};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_)
        throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return repoDir() / std::string(ModelNames::Supertonic3::unicodeIndexerFile);
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
    unloads_.advance();
}

Supertonic3ModelStore::ModelPtr
Supertonic3ModelStore::loadModel(const fs::path &repoDir, const std::string &fileName,
                                 const MLModelConfiguration &configuration) const {
    const fs::path url = repoDir / fileName;
    std::error_code ignored;
    if (!fs::exists(url, ignored))
        throw Supertonic3Error::modelFileNotFound(fileName);
    ModelPtr model;
    try {
        model = platform::coreml::MLModel::load(url, configuration);
    } catch (const std::exception &error) {
        throw Supertonic3Error::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

} // namespace DuzezorEduzu
