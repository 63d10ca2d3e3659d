#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::coreml {
class MLModel;
struct MLModelConfiguration;
} // namespace platform::coreml

namespace DuzezorEduzu {

class LuxTtsTokenizer;

// The models and phoneme table of one LuxTTS variant ("gpu" or "ane"): the text encoder, the flow
// decoder and the tokenizer load together, each vocoder bucket on first request. One mutex guards the
// fields; downloads and model loads run outside it, so a second load arriving meanwhile makes its own
// and the last one stored stays.
class LuxTtsModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt);
    ~LuxTtsModelStore();

    const std::optional<std::filesystem::path> &directory() const { return directory_; }
    const std::string &variant() const { return variant_; }

    void loadIfNeeded(DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    // The loaded item, or LuxTtsError::notInitialized.
    ModelPtr textEncoder() const;
    ModelPtr fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
    // "Vocoder282" for bucket 282, "Vocoder555" for any other, kept under the bucket asked for. A vocoder
    // fetched once more on first use ends with CancellationError when `stop` is requested.
    ModelPtr vocoder(int bucket, std::stop_token stop);

    // Drops every model and the tokenizer; the model folder stays known.
    void unload();

    std::optional<std::filesystem::path> repoDirectory() const;

private:
    ModelPtr loadModel(const std::filesystem::path &repoDir, const std::string &fileName,
                       const platform::coreml::MLModelConfiguration &config) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"LuxTtsModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    const std::string variant_;
    std::optional<std::filesystem::path> repoDirectory_;
    ModelPtr textEncoderModel_;
    ModelPtr fmDecoderModel_;
    std::map<int, ModelPtr> vocoderModels_;
    std::shared_ptr<const LuxTtsTokenizer> loadedTokenizer_;
};

} // namespace DuzezorEduzu
