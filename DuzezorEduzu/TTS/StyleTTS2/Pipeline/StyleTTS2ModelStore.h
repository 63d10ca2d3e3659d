#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/LoadInFlight.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The eight StyleTTS2 stage models, loaded together, and the BERT and sampler models of the token
// buckets, fetched and loaded on first use. Each stage gets its own compute units from the requested
// ones (recorded only on this runtime). One mutex guards the fields; the stages and a bucket are
// fetched and loaded without it and installed under it, and overlapping requests share that one fetch.
class StyleTTS2ModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory,
                        platform::coreml::MLComputeUnits computeUnits);
    ~StyleTTS2ModelStore();

    // Downloads what is missing and loads the eight stages; returns at once while all eight are loaded.
    // A failure leaves the stages loaded before it in place (the next call loads again); a stop
    // surfaces as CancellationError. The download and the loads hold no other call of the store;
    // overlapping calls share one load, and an unload() meanwhile makes it fail with notInitialized.
    void loadIfNeeded(const ModelHub::CallOptions &options);

    // The stage models; StyleTTS2Error::notInitialized while absent.
    ModelPtr textEncoder() const;
    ModelPtr bert() const;
    ModelPtr refEncoder() const;
    ModelPtr fusedDiffusionSampler() const;
    ModelPtr durationPredictor() const;
    ModelPtr fusedF0nHarSource() const;
    ModelPtr decoderPre() const;
    ModelPtr decoderUpsample() const;

    // The default model for up to 57 tokens, else the model of the smallest bucket that holds them.
    ModelPtr bertModel(int forTokenCount);
    ModelPtr samplerModel(int forTokenCount);

    // The smallest of 64, 128, 256 that is at least the count; StyleTTS2Error::noBucketAvailable above.
    static int resolveBucket(int tokenCount);

    // The model folder found by loadIfNeeded; StyleTTS2Error::notInitialized before.
    std::filesystem::path repoDir() const;

    // Drops every model; the folder, directory and compute units stay.
    void unload();

private:
    friend struct StyleTTS2ModelStoreInternals; // the tests' window into the loads in flight

    enum class BucketKind { bert, sampler };
    // What a load of the eight stages got: the folder and the stages in order (fewer after a failure).
    struct LoadedStages {
        std::filesystem::path folder;
        std::vector<ModelPtr> models;
        double seconds = 0;
    };
    ModelPtr bucketedModel(BucketKind kind, int tokenCount);
    // The field under the lock; StyleTTS2Error::notInitialized while absent.
    ModelPtr present(const ModelPtr &field) const;
    ModelPtr loadModel(const std::filesystem::path &folder, const std::string &fileName,
                       platform::coreml::MLComputeUnits units) const;
    // loadModel, with a copy that does not load set aside and fetched again once through `refetch`.
    ModelPtr loadFetchingOnce(const std::filesystem::path &folder, const std::string &fileName,
                              platform::coreml::MLComputeUnits units, const std::function<void()> &refetch,
                              std::stop_token stop) const;
    // The bucket's files downloaded into the folder, one transfer for overlapping callers.
    void ensureBucketFiles(int bucket, const std::filesystem::path &folder);

    mutable std::mutex mutex_;
    AppLogger logger;
    ModelPtr textEncoderModel;
    ModelPtr bertModel_;
    ModelPtr refEncoderModel;
    ModelPtr fusedDiffusionSamplerModel;
    ModelPtr durationPredictorModel;
    ModelPtr fusedF0nHarSourceModel;
    ModelPtr decoderPreModel;
    ModelPtr decoderUpsampleModel;
    std::map<int, ModelPtr> bucketBertModels;
    std::map<int, ModelPtr> bucketSamplerModels;
    // Fetches running without the mutex: the stages' download and load, a bucket's download, and each
    // bucket model's download and load.
    platform::sys::LoadInFlight<LoadedStages> loading_;
    std::map<int, platform::sys::LoadInFlight<std::monostate>> bucketDownloads_;
    std::map<std::pair<BucketKind, int>, platform::sys::LoadInFlight<ModelPtr>> bucketFetches_;
    // Advanced by unload(); a fetch begun before it installs nothing.
    platform::sys::ResetCount unloads_;
    std::optional<std::filesystem::path> repoDirectory;
    const std::optional<std::filesystem::path> directory;
    const platform::coreml::MLComputeUnits computeUnits;
};

} // namespace DuzezorEduzu
