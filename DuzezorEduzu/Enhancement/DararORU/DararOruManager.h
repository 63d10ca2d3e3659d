#pragma once
#include "DuzezorEduzu/Enhancement/DararORU/DararOruConfig.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruStream.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace DuzezorEduzu {

// Obtains a DararORU model (hub cache, local folder or the caller's) and enhances whole 16 kHz
// signals or audio files; streams made here feed audio piece by piece. Keeps no audio state: every
// process call runs on a fresh stream, and all streams share the loaded model.
class DararOruManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = 256;

    // Downloads the configured model file into the hub cache when missing, then loads it.
    explicit DararOruManager(const DararOruConfig &config, DownloadProgressHandler progressHandler,
                             const ModelHub::CallOptions &options);
    // Loads the configured model file from a local folder; fails with DararOruError.
    DararOruManager(const DararOruConfig &config, const std::filesystem::path &modelDirectory);
    // Takes a loaded model as it is; a model that does not fit is refused when a stream is made.
    DararOruManager(const DararOruConfig &config, std::shared_ptr<const platform::coreml::MLModel> model);

    const DararOruConfig &config() const { return config_; }
    bool isAvailable() const { return model_ != nullptr; }

    // The enhanced microphone signal, exactly as long as `mic`; samples that are not finite are refused.
    std::vector<float> process(const std::vector<float> &mic, const std::vector<float> &reference,
                               std::stop_token stop) const;
    // The same against a silent reference.
    std::vector<float> process(const std::vector<float> &mic, std::stop_token stop) const;
    // Decodes both files to 16 kHz mono; the reference is fitted to the microphone's length.
    std::vector<float> process(const std::filesystem::path &micURL,
                               const std::optional<std::filesystem::path> &referenceURL,
                               std::stop_token stop) const;

    // A new, independent stream over the held model.
    std::unique_ptr<DararOruStream> makeStream() const;

private:
    AppLogger logger_{"DararOruManager"};
    DararOruConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<const platform::coreml::MLModel> model_;
};

} // namespace DuzezorEduzu
