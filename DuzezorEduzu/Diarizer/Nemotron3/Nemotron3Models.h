#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingState.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"

namespace DuzezorEduzu {

// The Nemotron-3 model with its silence embedding (and, for the split graph, the pre-encode
// projection), its input arrays and output backings allocated once and reused by every run.
// Copies share the model, the arrays and the prediction options: one record serves one diarizer
// and runs one chunk at a time.
class Nemotron3Models {
public:
    using MLMultiArray = platform::coreml::MLMultiArray;

    struct Output {
        std::vector<float> predictions;        // numSpeakers per encoder frame of the packed sequence
        std::vector<float> highResPredictions; // upsampleFactor rows per encoder frame
        std::vector<float> chunkEmbeddings;    // preEncoderDims per encoder frame of the window
        std::int64_t chunkLength = 0;          // valid encoder frames of the window
        double inputPrepSeconds = 0;
        double projectionSeconds = 0; // the split graph's projection, a part of inputPrepSeconds
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    // Side of the split graph's projection: 8 mel frames of 128 bands in, 512 values out.
    static constexpr std::int64_t projectionRows = 1024;
    static constexpr std::int64_t projectionColumns = 512;

    Nemotron3Models(const Nemotron3Config &config, std::shared_ptr<platform::coreml::MLModel> model,
                    std::vector<float> silenceEmbedding,
                    std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);

    // The model directory/modelFileName (or its .mlpackage, compiled on each load) with the assets
    // beside it.
    static Nemotron3Models
    load(const Nemotron3Config &config, const std::filesystem::path &directory,
         platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);
    // The same from the hub cache under cacheDirectory (or the default models folder), fetching what
    // is missing and replacing a cache of other weights.
    static Nemotron3Models loadFromHuggingFace(
        const Nemotron3Config &config, std::optional<std::filesystem::path> cacheDirectory,
        platform::coreml::MLComputeUnits computeUnits, DownloadProgressHandler progressHandler,
        const ModelHub::CallOptions &options);

    Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState &state,
               const Nemotron3Config &config);
    Output runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                    const Nemotron3StreamingState &state, const Nemotron3Config &config);

    // A multi-array as dense frame-major floats, whatever its strides and element type.
    static std::vector<float> readFloats(const MLMultiArray &array);
    // Refuses split-graph configurations whose geometry the projection does not fit.
    static void checkGeometry(const Nemotron3Config &config);
    // Refuses a geometry whose input arrays the model does not take (a dimension it declares fixed
    // differs), naming the settings, before anything is sized by them. An input the model declares no
    // shape for is not compared; outputs are read at the shapes they come back in.
    static void checkShapes(const Nemotron3Config &config, const platform::coreml::MLModel &model);

    const std::shared_ptr<platform::coreml::MLModel> &model() const { return model_; }
    const std::vector<float> &silenceEmbedding() const { return silenceEmbedding_; }
    const std::optional<std::vector<float>> &preEncodeProjection() const { return preEncodeProjection_; }
    double compilationDuration() const { return compilationDuration_; }
    // The options every prediction gets; empty backings once the model has rejected them.
    const platform::coreml::MLPredictionOptions &predictionOptions() const { return *predictionOptions_; }
    const std::shared_ptr<MLMultiArray> &packedArray() const { return packedArray_; }
    const std::shared_ptr<MLMultiArray> &attnBiasArray() const { return attnBiasArray_; }
    const std::shared_ptr<MLMultiArray> &outputMaskArray() const { return outputMaskArray_; }

    static const AppLogger &logger();

private:
    static Nemotron3Models commonLoad(const Nemotron3Config &config, const std::filesystem::path &modelURL,
                                      const std::filesystem::path &assetsFolder,
                                      platform::coreml::MLComputeUnits computeUnits);
    // The prediction and the read-back of its outputs, timed; inputPrepSeconds runs from prepStart.
    Output predictAndRead(const platform::coreml::MLFeatureProvider &inputs,
                          std::chrono::steady_clock::time_point prepStart, bool embeddings);
    std::shared_ptr<platform::coreml::MLFeatureProvider>
    predict(const platform::coreml::MLFeatureProvider &inputs);
    std::shared_ptr<MLMultiArray> outputOrBacking(const platform::coreml::MLFeatureProvider &outputs,
                                                  const std::string &name) const;

    std::shared_ptr<platform::coreml::MLModel> model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_ = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<MLMultiArray> chunkArray_, chunkLengthArray_, spkcacheArray_, spkcacheLengthArray_;
    std::shared_ptr<MLMultiArray> fifoArray_, fifoLengthArray_;
    std::shared_ptr<MLMultiArray> packedArray_, attnBiasArray_, outputMaskArray_;
    std::shared_ptr<MLMultiArray> predsBacking_, hiresBacking_, embsBacking_;
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions_;
    // The split graph's projection of one window, reused by every run.
    std::shared_ptr<std::vector<float>> projected_;
};

} // namespace DuzezorEduzu
