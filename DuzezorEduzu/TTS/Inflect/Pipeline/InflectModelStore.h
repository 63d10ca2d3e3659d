#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"
#include "platform/coreml/MLComputeUnits.h"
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
#include <utility>
#include <variant>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The Inflect encoder, loaded up front, and one decoder per frame bucket, loaded on first use and
// kept. One mutex guards the fields; the first download and encoder load and each bucket's load run
// without it and are installed under it, and overlapping requests share one load.
class InflectModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits);

    // Downloads what is missing and loads the encoder; returns at once while it is loaded. Overlapping
    // calls share one load, and an unload() meanwhile makes it fail with notInitialized. The transfers
    // take the first caller's options; a stopped one ends as CancellationError.
    void loadIfNeeded(const ModelHub::CallOptions &options);

    // InflectError::notInitialized while not loaded.
    ModelPtr encoder() const;

    // The decoder of the smallest bucket holding `forFrames`, and that bucket. durationOverflow above
    // the largest bucket; notInitialized before the first successful loadIfNeeded(). The bucket's load
    // holds no other call, and an unload() meanwhile leaves the store without it.
    std::pair<ModelPtr, int> synthesizer(int64_t forFrames);

    // Drops the encoder and every decoder; the model folder stays known.
    void unload();

    InflectVariant variant() const { return variant_; }

private:
    friend struct InflectModelStoreInternals; // the tests' window into the loads in flight

    ModelPtr loadModel(const std::filesystem::path &repoDir, const std::string &fileName) const;
    // loadModel; a model that does not load is fetched once more and loaded again.
    ModelPtr loadFetchingOnce(const std::filesystem::path &repoDir, const std::string &fileName,
                              const ModelHub::CallOptions &options) const;

    mutable std::mutex mutex_;
    AppLogger logger;
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory;
    const platform::coreml::MLComputeUnits computeUnits;
    ModelPtr encoderModel;
    std::map<int, ModelPtr> bucketModels;
    std::optional<std::filesystem::path> repoDirectory;
    platform::sys::LoadInFlight<std::monostate> loading_;
    std::map<int, platform::sys::LoadInFlight<ModelPtr>> bucketFetches_;
    // Advanced by unload(); a load begun before it installs nothing.
    platform::sys::ResetCount unloads_;
};

} // namespace DuzezorEduzu
