#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/sys/LoadInFlight.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The Supertonic-3 models in memory: downloads through the resource downloader once, reads tts.json,
// loads the three shared models and the chosen vector estimator; the fixed-length estimators of the
// bucketed variant are loaded one per bucket on first use. One mutex guards the fields; the first
// download and load and each bucket's load run outside it and are installed under it, and overlapping
// requests share one load. Predictions run outside it too.
class Supertonic3ModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // A vector estimator and the latent length to run it at.
    struct EstimatorChoice {
        ModelPtr model;
        int length = 0;
    };

    Supertonic3ModelStore(
        std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption());
    ~Supertonic3ModelStore();

    // The tts.json values, or the defaults.
    Supertonic3Config config() const;

    // Loaded once: the models are installed together after all have loaded, so a failure leaves none
    // and the next call loads again. A stop surfaces as CancellationError. Overlapping calls share one
    // load, and an unload() meanwhile makes it fail with notInitialized.
    void loadIfNeeded(const ModelHub::CallOptions &options);

    ModelPtr textEncoder() const;
    ModelPtr durationPredictor() const;
    ModelPtr vocoder() const;
    // Bucketed: the first bucket of 128, 256, 512 at least as long, loaded on first use; the load holds
    // no other call, and an unload() meanwhile leaves the store without it.
    EstimatorChoice vectorEstimator(int forLatentLength);

    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;

    // Drops every model; the folder and the configuration stay.
    void unload();

    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    const Supertonic3VectorEstimator &vectorEstimatorOption() const { return veOption_; }

private:
    friend struct Supertonic3ModelStoreInternals; // the tests' window into the loads in flight

    // What one load got; the folder and tts.json are kept even when a model then fails.
    struct LoadedModels {
        std::filesystem::path repoDir;
        std::optional<Supertonic3Config> config;
        ModelPtr textEncoder;
        ModelPtr durationPredictor;
        ModelPtr vocoder;
        ModelPtr estimator;
        double seconds = 0;
    };
    ModelPtr loadModel(const std::filesystem::path &repoDir, const std::string &fileName,
                       const platform::coreml::MLModelConfiguration &configuration) const;
    // CPU only stays CPU only; otherwise the given alternative.
    platform::coreml::MLModelConfiguration
    estimatorConfiguration(platform::coreml::MLComputeUnits otherwise) const;
    // tts.json of the folder; nothing (the configuration held stays) when it is absent or unreadable.
    std::optional<Supertonic3Config> readConfig(const std::filesystem::path &repoDir) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;
    std::optional<std::filesystem::path> repoDirectory_;
    ModelPtr textEncoderModel_;
    ModelPtr durationPredictorModel_;
    ModelPtr vocoderModel_;
    ModelPtr vectorEstimatorModel_;
    std::map<int, ModelPtr> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
    platform::sys::LoadInFlight<LoadedModels> loading_;
    std::map<int, platform::sys::LoadInFlight<ModelPtr>> bucketFetches_;
    // Advanced by unload(); a load begun before it installs nothing.
    platform::sys::ResetCount unloads_;
};

} // namespace DuzezorEduzu
