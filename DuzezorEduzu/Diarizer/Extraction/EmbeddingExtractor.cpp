#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"

#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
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

} // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel)
    : wespeakerModel(std::move(embeddingModel)) {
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
    const auto value = output.featureValue("embedding");
    const auto *array = value ? value->multiArrayValue().get() : nullptr;
    if (!array)
        return std::vector<float>(embeddingLength, 0.0f);
    // Batch row 0 only: a row shorter than an embedding counts as none, rather than reading on into
    // the next row or past the end.
    const auto &shape = array->shape();
    const int64_t rowValues = shape.size() >= 2 && shape[0] > 0 ? array->count() / shape[0] : array->count();
    if (rowValues < static_cast<int64_t>(embeddingLength))
        return std::vector<float>(embeddingLength, 0.0f);
    std::vector<float> embedding(embeddingLength);
    for (std::size_t i = 0; i < embeddingLength; ++i)
        embedding[i] = static_cast<float>(array->value(static_cast<int64_t>(i)));
    return embedding;
}

std::vector<std::vector<float>>
EmbeddingExtractor::getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>> &masks,
                                  float minActivityThreshold) {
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
        embeddings.push_back(output ? extractEmbeddingOptimized(*output)
                                    : std::vector<float>(embeddingLength, 0.0f));
    }
    return embeddings;
}

} // namespace DuzezorEduzu
