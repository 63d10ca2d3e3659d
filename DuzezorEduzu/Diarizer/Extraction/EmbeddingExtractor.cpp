#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/coreml/MLInputCheck.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Start of row `row` of a Float32 array of rank 2, through its strides.
float *embeddingBufferRow(MLMultiArray &array, int64_t row) {
    return array.dataPointer<float>() + row * array.strides()[0];
}

// Fills positions [filled, length) of a row by doubling copies of its first `filled` values.
void repeatByDoubling(float *row, int64_t filled, int64_t length) {
    if (filled <= 0)
        return;
    while (filled < length) {
        const int64_t count = std::min(filled, length - filled);
        std::copy_n(row, count, row + filled);
        filled += count;
    }
}

constexpr const char *missingEmbeddingOutput = "Embedding model missing `embedding` multiarray output";

// Values in batch row 0 of an "embedding" array of this shape.
int64_t embeddingRowValues(const std::vector<int64_t> &shape, int64_t count) {
    return shape.size() >= 2 && shape[0] > 0 ? count / shape[0] : count;
}

[[noreturn]] void refuseShortEmbedding(const std::vector<int64_t> &shape) {
    throw DiarizerError::processingFailed(
        "Embedding model output `embedding` " + platform::coreml::shapeString(shape) + " holds fewer than " +
        std::to_string(EmbeddingExtractor::embeddingLength) + " values per row");
}

} // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel)
    : wespeakerModel(std::move(embeddingModel)) {
    // An embedding model without the output would give 256 zeros for every speaker: every local speaker
    // dropped, and an empty result reported as a success.
    if (!wespeakerModel)
        throw DiarizerError::processingFailed(missingEmbeddingOutput);
    const auto &outputs = wespeakerModel->modelDescription().outputDescriptionsByName;
    const auto found = outputs.find("embedding");
    if (found == outputs.end() || found->second.type != platform::coreml::MLFeatureType::multiArray)
        throw DiarizerError::processingFailed(missingEmbeddingOutput);
    if (found->second.multiArrayConstraint) {
        const auto &shape = found->second.multiArrayConstraint->shape;
        // Declared sizes only: an unknown (non-positive) or overflowing dimension is left to the call.
        int64_t count = shape.empty() ? 0 : 1;
        for (const int64_t dimension : shape)
            if (dimension < 1 || __builtin_mul_overflow(count, dimension, &count)) {
                count = 0;
                break;
            }
        if (count > 0 && embeddingRowValues(shape, count) < static_cast<int64_t>(embeddingLength))
            refuseShortEmbedding(shape);
    }
    logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray &buffer) {
    const auto total = std::min<int64_t>(static_cast<int64_t>(audio.size()), batchRows * windowSamples);
    for (int64_t row = 0; row * windowSamples < total; ++row) {
        const int64_t count = std::min(windowSamples, total - row * windowSamples);
        std::copy_n(audio.data() + row * windowSamples, count, embeddingBufferRow(buffer, row));
    }
    const auto n = static_cast<int64_t>(audio.size());
    if (n > 0 && n < windowSamples)
        repeatByDoubling(embeddingBufferRow(buffer, 0), n, windowSamples);
}

std::vector<float>
EmbeddingExtractor::extractEmbeddingOptimized(const platform::coreml::MLFeatureProvider &output) {
    const FiniteOutputReader reader(output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw DiarizerError::processingFailed(missingEmbeddingOutput);
        throw DiarizerError::processingFailed(refusal.text);
    });
    // Batch row 0 only: a row shorter than an embedding is refused, rather than read on into the next
    // row or past the end. Its shape is looked at first; the values read are checked below.
    const auto array = reader.array("embedding", 0, OutputValues::any);
    if (embeddingRowValues(array->shape(), array->count()) < static_cast<int64_t>(embeddingLength))
        refuseShortEmbedding(array->shape());
    // A NaN embedding matches no speaker: refused, never every local speaker dropped as a success.
    return reader.floats("embedding", static_cast<int64_t>(embeddingLength));
}

std::vector<std::vector<float>>
EmbeddingExtractor::getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>> &masks,
                                  float minActivityThreshold) {
    // No sum is below NaN: every mask, silent or not, would go to the model.
    if (std::isnan(minActivityThreshold))
        throw DiarizerError::processingFailed("minActivityThreshold is NaN; it must be a number");
    if (masks.empty())
        return {};
    const auto frames = static_cast<int64_t>(masks.front().size());
    auto waveform =
        memoryOptimizer.createAlignedArray({batchRows, windowSamples}, MLMultiArrayDataType::Float32);
    auto maskBuffer = memoryOptimizer.createAlignedArray({batchRows, frames}, MLMultiArrayDataType::Float32);
    fillWaveformBuffer(audio, *waveform);
    // Frames the audio covers: its share of the window, rounded half up. Audio of a window or more
    // covers them all, so the count is capped there before multiplying.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(audio.size()), windowSamples);
    const int64_t covered = std::min(frames, (frames * n + windowSamples / 2) / windowSamples);

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto &mask : masks) {
        float sum = 0;
        for (float value : mask)
            sum += value;
        if (sum < minActivityThreshold) {
            embeddings.emplace_back(embeddingLength, 0.0f);
            continue;
        }
        for (int64_t row = 0; row < batchRows; ++row)
            std::fill_n(embeddingBufferRow(*maskBuffer, row), frames, 0.0f);
        // Row 0 follows the repetition of the audio; a mask never is read past its own length.
        const int64_t length = std::min(frames, static_cast<int64_t>(mask.size()));
        const int64_t first = std::min(covered, length);
        float *row0 = embeddingBufferRow(*maskBuffer, 0);
        std::copy_n(mask.data(), first, row0);
        repeatByDoubling(row0, first, length);
        const ZeroCopyDiarizerFeatureProvider provider(
            {{"waveform", MLFeatureValue::withMultiArray(waveform)},
             {"mask", MLFeatureValue::withMultiArray(maskBuffer)}});
        const auto output = wespeakerModel->prediction(provider);
        if (!output)
            throw DiarizerError::processingFailed(missingEmbeddingOutput);
        embeddings.push_back(extractEmbeddingOptimized(*output));
    }
    return embeddings;
}

} // namespace DuzezorEduzu
