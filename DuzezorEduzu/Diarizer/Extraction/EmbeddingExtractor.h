#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// Runs the online diarizer's embedding model once per speaker mask over one window of audio and
// returns one 256-value embedding per mask (not normalised). Buffers are made per call.
class EmbeddingExtractor {
public:
    static constexpr int64_t windowSamples = 160000;
    static constexpr int64_t batchRows = 3;
    static constexpr std::size_t embeddingLength = 256;

    // Throws DiarizerError::processingFailed when the model declares no "embedding" array of 256 values.
    explicit EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel);

    // A mask whose values sum below `minActivityThreshold` gives 256 zeros without a model run; a NaN
    // threshold is DiarizerError::processingFailed. A model
    // without a usable "embedding" output is DiarizerError::processingFailed, here and at construction;
    // model errors pass through unchanged.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>> &masks,
                                                  float minActivityThreshold);

private:
    // Row 0 holds the audio end to end as often as it fits; rows 1 and 2 what followed it.
    static void fillWaveformBuffer(std::span<const float> audio, platform::coreml::MLMultiArray &buffer);
    static std::vector<float> extractEmbeddingOptimized(const platform::coreml::MLFeatureProvider &output);

    std::shared_ptr<const platform::coreml::MLModel> wespeakerModel;
    AppLogger logger{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer;
};

} // namespace DuzezorEduzu
