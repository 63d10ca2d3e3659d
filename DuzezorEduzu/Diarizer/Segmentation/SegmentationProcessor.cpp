#include "DuzezorEduzu/Diarizer/Segmentation/SegmentationProcessor.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <array>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Powerset class -> active local speakers.
const std::array<std::vector<int>, 7> onlinePowersetTable = {{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}}};

std::string onlineSegmentationShapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace

std::vector<int> SegmentationProcessor::speakersOfClass(std::size_t powersetClass) {
    return powersetClass < onlinePowersetTable.size() ? onlinePowersetTable[powersetClass]
                                                      : std::vector<int>{};
}

SegmentationProcessor::Segments
SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                   const platform::coreml::MLModel &segmentationModel, int chunkSize) {
    if (chunkSize < 1 || chunkSize > maxChunkSamples)
        throw DiarizerError::processingFailed("Segmentation chunkSize must be in [1, " +
                                              std::to_string(maxChunkSamples) + "], got " +
                                              std::to_string(chunkSize));
    auto audio = memoryOptimizer.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::Float32);
    // Longer chunks are cut, shorter ones padded with zeros.
    memoryOptimizer.optimizedCopy(audioChunk.first(std::min<std::size_t>(audioChunk.size(), chunkSize)),
                                  *audio, 0, true);
    const ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue::withMultiArray(audio)}});
    auto output = segmentationModel.prediction(provider);
    if (!output)
        throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    // NaN scores would read as no speaker anywhere: refused, never an empty result as a success. The
    // scores are log probabilities: a class the model rules out holds minus infinity.
    const FiniteOutputReader reader(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw DiarizerError::processingFailed("Missing segments output from segmentation model");
        throw DiarizerError::processingFailed(refusal.text);
    });
    // The shape is compared with [batch, frames, classes] where the scores are read.
    const auto scores =
        processSegmentsOptimized(*reader.array("segments", 1, OutputValues::finiteOrMinusInfinity));
    return {powersetConversionOptimized(scores), std::move(output)};
}

SegmentationProcessor::ActivityGrid
SegmentationProcessor::processSegmentsOptimized(const MLMultiArray &segments) {
    const auto &shape = segments.shape();
    if (shape.size() != 3)
        throw DiarizerError::processingFailed("Segmentation output \"segments\" has shape " +
                                              onlineSegmentationShapeText(shape) +
                                              "; expected [batch, frames, classes]");
    const int64_t frames = shape[1];
    const int64_t classes = shape[2];
    // Batch 0, read through the array's own strides and element type.
    ActivityGrid scores(
        1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                           std::vector<float>(static_cast<std::size_t>(classes))));
    for (int64_t f = 0; f < frames; ++f)
        for (int64_t c = 0; c < classes; ++c)
            scores[0][static_cast<std::size_t>(f)][static_cast<std::size_t>(c)] =
                static_cast<float>(segments.value(f * classes + c));
    return scores;
}

SegmentationProcessor::ActivityGrid
SegmentationProcessor::powersetConversionOptimized(const ActivityGrid &scores) {
    const auto batches = static_cast<int64_t>(scores.size());
    const auto frames = batches > 0 ? static_cast<int64_t>(scores[0].size()) : 0;
    std::shared_ptr<MLMultiArray> work;
    try {
        work = memoryOptimizer.createAlignedArray({batches, frames, 3}, MLMultiArrayDataType::Float32);
    } catch (const DiarizerError &) {
        return powersetConversionFallback(scores);
    }
    for (int64_t b = 0; b < batches; ++b) {
        const auto &batch = scores[static_cast<std::size_t>(b)];
        for (int64_t f = 0; f < frames && f < static_cast<int64_t>(batch.size()); ++f) {
            const auto &row = batch[static_cast<std::size_t>(f)];
            if (row.empty())
                continue;
            const std::size_t best = platform::dsp::maxIndex(row.data(), row.size());
            for (int speaker : speakersOfClass(best))
                work->setValue({b, f, speaker}, 1.0);
        }
    }
    ActivityGrid grid(
        static_cast<std::size_t>(batches),
        std::vector<std::vector<float>>(static_cast<std::size_t>(frames), std::vector<float>(3)));
    for (int64_t b = 0; b < batches; ++b)
        for (int64_t f = 0; f < frames; ++f)
            for (int64_t s = 0; s < 3; ++s)
                grid[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] =
                    static_cast<float>(work->value({b, f, s}));
    return grid;
}

SegmentationProcessor::ActivityGrid
SegmentationProcessor::powersetConversionFallback(const ActivityGrid &scores) {
    ActivityGrid grid;
    for (const auto &batch : scores) {
        auto &rows = grid.emplace_back(batch.size(), std::vector<float>(3, 0.0f));
        for (std::size_t f = 0; f < batch.size(); ++f) {
            const auto &row = batch[f];
            if (row.empty())
                continue;
            std::size_t best = 0;
            for (std::size_t k = 1; k < row.size(); ++k)
                if (row[k] > row[best])
                    best = k;
            for (int speaker : speakersOfClass(best))
                rows[f][static_cast<std::size_t>(speaker)] = 1.0f;
        }
    }
    return grid;
}

} // namespace DuzezorEduzu
