#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerConfig.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

// Diarizes a whole recording with the offline Sortformer model: overlapping windows of mel frames,
// each window's speaker order matched to the result so far, overlapping rows averaged pairwise.
// One lock per diarizer: recordings are diarized one after another.
class OfflineSortformerDiarizer {
public:
    // The merged probabilities of a whole recording (frame-major) and the windows it took.
    struct Stitched {
        std::vector<float> predictions;
        std::int64_t windows = 0;
        std::int64_t frames = 0;
    };
    // Runs one window: time-major mel rows and their count in, frame-major probabilities out.
    using WindowRunner = std::function<std::vector<float>(std::span<const float>, int)>;

    // The timeline takes the model's slot count and frame duration; pads and lengths stay in frames.
    explicit OfflineSortformerDiarizer(
        OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
        std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    bool isAvailable() const;
    const OfflineSortformerConfig &config() const { return config_; }

    void initialize(const std::filesystem::path &modelPath, platform::coreml::MLComputeUnits computeUnits);
    // A stop in `options` ends the load as CancellationError.
    void initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);
    void initialize(OfflineSortformerModels models);

    // A new timeline with every segment final; empty audio gives an empty one.
    std::unique_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::unique_ptr<DiarizerTimeline> processComplete(const std::filesystem::path &audioFile);

    // The window plan and merge over `frameCount` time-major mel frames.
    static Stitched stitchWindows(std::span<const float> mel, std::int64_t frameCount,
                                  const OfflineSortformerConfig &config, const WindowRunner &runWindow);

private:
    AppLogger logger_;
    const OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

} // namespace DuzezorEduzu
