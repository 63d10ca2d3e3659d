#pragma once
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace DuzezorEduzu {

// The online diarizer's loaded model pair and the time it took to obtain them.
struct DiarizerModels {
    using ProgressHandler = std::function<void(const DownloadProgress &)>;

    std::shared_ptr<platform::coreml::MLModel> segmentationModel;
    std::shared_ptr<platform::coreml::MLModel> embeddingModel;
    // Seconds, downloading included.
    double compilationDuration = 0;

    static const ModelNames::NameSet &requiredModelNames();

    // Fetches missing or damaged files of the pinned repository into `to`'s parent folder (the hub
    // keeps them in its own "speaker-diarization" sub-folder there) and loads both models.
    static DiarizerModels download(const std::optional<std::filesystem::path> &to,
                                   const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                                   ProgressHandler progressHandler, const ModelHub::CallOptions &options);
    static DiarizerModels load(const std::optional<std::filesystem::path> &from,
                               const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                               ProgressHandler progressHandler, const ModelHub::CallOptions &options);
    static DiarizerModels
    downloadIfNeeded(const std::optional<std::filesystem::path> &to,
                     const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                     ProgressHandler progressHandler, const ModelHub::CallOptions &options);
    // Two compiled models the caller already has; load errors pass through unchanged.
    static DiarizerModels
    load(const std::filesystem::path &localSegmentationModel,
         const std::filesystem::path &localEmbeddingModel,
         const std::optional<platform::coreml::MLModelConfiguration> &configuration = std::nullopt);

    static std::filesystem::path defaultModelsDirectory();
    // Low-precision accumulation allowed; CPU and Neural Engine when "CI" is set (any value), else
    // all units. This runtime records the units and computes on the CPU.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
};

// Declared beside the model pair; it has no members.
namespace CoreMLDiarizer {}

} // namespace DuzezorEduzu
