#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

namespace DuzezorEduzu {

// The streaming Sortformer model (mel features plus speaker cache and FIFO in, speaker
// probabilities and the chunk's frame embeddings out) with its input arrays, allocated once and
// overwritten by every run: calls on one value must not overlap. A copy shares the model but has
// input arrays of its own, so diarizers given copies of one value may run at once.
class SortformerModels {
public:
    struct MainModelOutput {
        std::vector<float> predictions;     // frame-major, numSpeakers per frame
        std::vector<float> chunkEmbeddings; // frame-major, preEncoderDims per frame
        int chunkLength = 0;                // valid model frames of the chunk
    };

    // The geometry the model was exported with, from its creator-defined metadata.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        friend bool operator==(const EmbeddedConfig &, const EmbeddedConfig &) = default;
    };

    // Allocates the six input arrays for the configuration's geometry.
    SortformerModels(const SortformerConfig &config, std::shared_ptr<platform::coreml::MLModel> main,
                     double compilationDuration);
    SortformerModels(const SortformerModels &other);
    SortformerModels &operator=(const SortformerModels &other);
    SortformerModels(SortformerModels &&) noexcept = default;
    SortformerModels &operator=(SortformerModels &&) noexcept = default;

    // A path ending in ".mlmodelc" is loaded as it is; anything else is compiled into a temporary
    // folder that is removed after loading. No compute units means recommendedComputeUnits.
    static SortformerModels load(const SortformerConfig &config, const std::filesystem::path &mainModelPath,
                                 std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    // Fetches the configuration's variant bundle through the model hub.
    static SortformerModels loadFromHuggingFace(
        const SortformerConfig &config, std::optional<std::filesystem::path> cacheDirectory,
        std::optional<platform::coreml::MLComputeUnits> computeUnits, DownloadProgressHandler progressHandler,
        const ModelHub::CallOptions &options);

    // The loader rule of both Sortformer models: a path ending in ".mlmodelc" is loaded as it is,
    // anything else is compiled into a temporary folder that is removed after loading.
    static std::shared_ptr<platform::coreml::MLModel>
    loadModelFile(const std::filesystem::path &path,
                  const platform::coreml::MLModelConfiguration &configuration);

    // cpuAndNeuralEngine when the environment has CI, else all; low-precision accumulation allowed.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    // cpuOnly for the large fp16 high-context builds on machines under 8 GiB, else all. The memory
    // figure defaults to the host's.
    static platform::coreml::MLComputeUnits
    recommendedComputeUnits(const SortformerConfig &config,
                            std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);

    std::optional<EmbeddedConfig> embeddedConfig() const;

    MainModelOutput runMainModel(std::span<const float> chunk, int chunkLength,
                                 std::span<const float> spkcache, int spkcacheLength,
                                 std::span<const float> fifo, int fifoLength, const SortformerConfig &config);

    const std::shared_ptr<platform::coreml::MLModel> &mainModel() const { return mainModel_; }
    double compilationDuration() const { return compilationDuration_; }

    static const AppLogger &logger();

private:
    std::shared_ptr<platform::coreml::MLModel> mainModel_;
    double compilationDuration_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::coreml::MLMultiArray> chunkArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> fifoArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> spkcacheArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> chunkLengthArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> fifoLengthArray_;
    std::shared_ptr<platform::coreml::MLMultiArray> spkcacheLengthArray_;
};

} // namespace DuzezorEduzu
