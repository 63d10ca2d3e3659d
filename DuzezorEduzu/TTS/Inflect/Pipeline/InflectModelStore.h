#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/LoadInFlight.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The Inflect encoder, loaded up front, and one decoder per frame bucket, loaded on first use and
// kept. One mutex serialises the operations; it is held through a bucket's load, so two first
// requests for one bucket load it once. The first download and encoder load run without it.
class InflectModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits);

    // Downloads what is missing and loads the encoder; returns at once while it is loaded. Overlapping
    // calls share one load, and an unload() meanwhile makes it fail with notInitialized.
    void loadIfNeeded();

    // InflectError::notInitialized while not loaded.
    ModelPtr encoder() const;

    // The decoder of the smallest bucket holding `forFrames`, and that bucket. durationOverflow above
    // the largest bucket; notInitialized before the first successful loadIfNeeded().
    std::pair<ModelPtr, int> synthesizer(int64_t forFrames);

    // Drops the encoder and every decoder; the model folder stays known.
    void unload();

    InflectVariant variant() const { return variant_; }

private:
    ModelPtr loadModel(const std::filesystem::path &repoDir, const std::string &fileName) const;

    mutable std::mutex mutex_;
    AppLogger logger;
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory;
    const platform::coreml::MLComputeUnits computeUnits;
    ModelPtr encoderModel;
    std::map<int, ModelPtr> bucketModels;
    std::optional<std::filesystem::path> repoDirectory;
    platform::sys::LoadInFlight<bool> loading_;
    std::uint64_t unloads_ = 0; // a load installs only while this is what it saw at its start
};

} // namespace DuzezorEduzu
