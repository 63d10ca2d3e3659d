#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

namespace DuzezorEduzu {

// The offline Sortformer model with its two input arrays, allocated once and refilled per window. A
// copy shares the model but has input arrays of its own, so copies may run at once.
class OfflineSortformerModels {
public:
    OfflineSortformerModels(OfflineSortformerConfig config, std::shared_ptr<platform::coreml::MLModel> main,
                            double compilationDuration);
    OfflineSortformerModels(const OfflineSortformerModels &other);
    OfflineSortformerModels &operator=(const OfflineSortformerModels &other);
    OfflineSortformerModels(OfflineSortformerModels &&) noexcept = default;
    OfflineSortformerModels &operator=(OfflineSortformerModels &&) noexcept = default;

    // A path ending in ".mlmodelc" is loaded as it is; anything else is compiled first.
    static OfflineSortformerModels load(const OfflineSortformerConfig &config,
                                        const std::filesystem::path &modelPath,
                                        platform::coreml::MLComputeUnits computeUnits);
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig &config,
                                                       std::optional<std::filesystem::path> cacheDirectory,
                                                       platform::coreml::MLComputeUnits computeUnits,
                                                       DownloadProgressHandler progressHandler,
                                                       const ModelHub::CallOptions &options);

    // One window: time-major mel rows in, speaker probabilities (frame-major) out.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, int validMelFrames);

    const std::shared_ptr<platform::coreml::MLModel> &mainModel() const { return mainModel_; }
    double compilationDuration() const { return compilationDuration_; }
    const OfflineSortformerConfig &config() const { return config_; }

private:
    std::shared_ptr<platform::coreml::MLModel> mainModel_;
    double compilationDuration_;
    OfflineSortformerConfig config_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::coreml::MLMultiArray> melArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> melLengthArray_;
};

} // namespace DuzezorEduzu
