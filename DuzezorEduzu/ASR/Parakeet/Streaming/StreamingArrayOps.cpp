#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

FiniteOutputReader StreamingArrayOps::outputs(const platform::coreml::MLFeatureProvider &output,
                                              std::string model) {
    return FiniteOutputReader(output, [model = std::move(model)](const OutputRefusal &refusal) {
        throw ASRError::processingFailed(model + ": " + refusal.text);
    });
}

namespace {

// A position the copies are asked for must lie in [first, end): past it they would read or write outside
// the array.
void streamingRequireInside(std::int64_t value, std::int64_t first, std::int64_t end, const char *name) {
    if (value < first || value >= end)
        throw ASRError::processingFailed(std::string(name) + " is " + std::to_string(value) + "; it must be from " +
                                         std::to_string(first) + " to below " + std::to_string(end));
}

} // namespace

StreamingArrayOps::ArrayPtr StreamingArrayOps::int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
    array->dataPointer<std::int32_t>()[0] = value;
    return array;
}

float StreamingArrayOps::element(const MLMultiArray &array, std::int64_t offset) {
    const auto elements = static_cast<std::int64_t>(array.byteCount() / platform::coreml::elementSize(array.dataType()));
    streamingRequireInside(offset, 0, elements, "offset");
    switch (array.dataType()) {
    case MLMultiArrayDataType::Float32:
        return array.dataPointer<float>()[offset];
    case MLMultiArrayDataType::Float16: {
        float value = 0;
        platform::dsp::convertHalfToFloat(array.dataPointer<std::uint16_t>() + offset, &value, 1);
        return value;
    }
    case MLMultiArrayDataType::Float64:
        return static_cast<float>(array.dataPointer<double>()[offset]);
    case MLMultiArrayDataType::Int32:
        return static_cast<float>(array.dataPointer<std::int32_t>()[offset]);
    }
    return 0;
}

std::string StreamingArrayOps::shapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

void StreamingArrayOps::requireFrames(const MLMultiArray &array, const std::string &name) {
    const auto &shape = array.shape();
    bool usable = shape.size() >= 3 && shape[0] >= 1;
    for (std::size_t i = 3; usable && i < shape.size(); ++i)
        usable = shape[i] >= 1;
    if (!usable)
        throw ASRError::processingFailed("\"" + name + "\" has shape " + shapeText(shape) +
                                         ", expected [1, channels, frames]");
    if (nonFiniteOutput(name, array, OutputValues::anyButNaN))
        throw ASRError::processingFailed("\"" + name + "\" holds NaN");
}

namespace {

void streamingRequireBins(const MLMultiArray &mel, const std::string &name, std::int64_t melFeatures) {
    // A cache of [1, melFeatures, frames] floats is made from it.
    streamingRequireInside(melFeatures, 1, (std::int64_t{1} << 20) + 1, "melFeatures");
    StreamingArrayOps::requireFrames(mel, name);
    if (mel.shape()[1] < melFeatures)
        throw ASRError::processingFailed(name + " has " + std::to_string(mel.shape()[1]) +
                                         " bins, mel_features is " + std::to_string(melFeatures));
}

} // namespace

void StreamingArrayOps::copyFrames(const MLMultiArray &source, std::int64_t from, MLMultiArray &target,
                                   std::int64_t to, std::int64_t count) {
    if (count <= 0)
        return;
    // Both runs of frames must lie inside their arrays, and the source must hold the target's bins.
    streamingRequireInside(from, 0, source.shape()[2], "from");
    streamingRequireInside(count, 1, source.shape()[2] - from + 1, "count");
    streamingRequireInside(to, 0, target.shape()[2] - count + 1, "to");
    streamingRequireInside(target.shape()[1], 0, source.shape()[1] + 1, "target bins");
    const std::int64_t bins = target.shape()[1];
    const std::int64_t binStride = source.strides()[1];
    const std::int64_t frameStride = source.strides()[2];
    const std::int64_t targetBinStride = target.strides()[1];
    const std::int64_t targetFrameStride = target.strides()[2];
    float *out = target.dataPointer<float>();
    const bool direct = source.dataType() == MLMultiArrayDataType::Float32;
    for (std::int64_t m = 0; m < bins; ++m) {
        float *row = out + m * targetBinStride + to * targetFrameStride;
        const std::int64_t base = m * binStride + from * frameStride;
        if (direct) {
            const float *in = source.dataPointer<float>() + base;
            for (std::int64_t j = 0; j < count; ++j)
                row[j * targetFrameStride] = in[j * frameStride];
        } else {
            for (std::int64_t j = 0; j < count; ++j)
                row[j * targetFrameStride] = element(source, base + j * frameStride);
        }
    }
}

StreamingArrayOps::ArrayPtr StreamingArrayOps::reuseOrMake(ArrayPtr &kept, const std::vector<std::int64_t> &shape) {
    if (kept && kept.use_count() == 1 && kept->shape() == shape && kept->isContiguous() &&
        kept->dataType() == MLMultiArrayDataType::Float32)
        return kept;
    kept = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    return kept;
}

StreamingArrayOps::ArrayPtr StreamingArrayOps::prependMelCache(const MLMultiArray &chunkMel,
                                                               const MLMultiArray *melCache,
                                                               std::int64_t melFeatures, std::int64_t totalMelFrames,
                                                               std::int64_t preEncodeCache) {
    if (preEncodeCache < 0 || totalMelFrames < preEncodeCache)
        throw ASRError::processingFailed("total_mel_frames " + std::to_string(totalMelFrames) +
                                         " is smaller than pre_encode_cache " + std::to_string(preEncodeCache));
    streamingRequireBins(chunkMel, "mel", melFeatures);
    // The input holds melFeatures x totalMelFrames floats: at most 2^28 of them.
    streamingRequireInside(totalMelFrames, 0, (std::int64_t{1} << 28) / melFeatures + 1, "totalMelFrames");
    thread_local ArrayPtr kept;
    auto input = reuseOrMake(kept, {1, melFeatures, totalMelFrames});
    std::fill_n(input->dataPointer<float>(), input->count(), 0.0f);
    if (melCache) {
        streamingRequireBins(*melCache, "mel cache", melFeatures);
        copyFrames(*melCache, 0, *input, 0, std::min(melCache->shape()[2], totalMelFrames));
    }
    const std::int64_t count = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
    copyFrames(chunkMel, 0, *input, preEncodeCache, count);
    return input;
}

StreamingArrayOps::ArrayPtr StreamingArrayOps::extractMelCache(const MLMultiArray &chunkMel,
                                                               std::int64_t melFeatures,
                                                               std::int64_t preEncodeCache) {
    streamingRequireBins(chunkMel, "mel", melFeatures);
    const std::int64_t frames = chunkMel.shape()[2];
    const std::int64_t count = std::min(frames, std::max<std::int64_t>(preEncodeCache, 0));
    auto cache = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, melFeatures, count},
                                                MLMultiArrayDataType::Float32);
    copyFrames(chunkMel, frames - count, *cache, 0, count);
    return cache;
}

void StreamingArrayOps::fillChannelStep(float *destination, const MLMultiArray &source, std::int64_t t) {
    streamingRequireInside(t, 0, source.shape()[2], "t");
    const std::int64_t width = source.shape()[1];
    const std::int64_t channelStride = source.strides()[1];
    const std::int64_t base = t * source.strides()[2];
    if (source.dataType() == MLMultiArrayDataType::Float32) {
        const float *in = source.dataPointer<float>() + base;
        for (std::int64_t d = 0; d < width; ++d)
            destination[d] = in[d * channelStride];
        return;
    }
    for (std::int64_t d = 0; d < width; ++d)
        destination[d] = element(source, base + d * channelStride);
}

StreamingArrayOps::ArrayPtr StreamingArrayOps::extractChannelStep(const MLMultiArray &source, std::int64_t t) {
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, source.shape()[1], 1},
                                               MLMultiArrayDataType::Float32);
    fillChannelStep(step->dataPointer<float>(), source, t);
    return step;
}

void StreamingArrayOps::fillRowStep(float *destination, const MLMultiArray &source, std::int64_t t) {
    streamingRequireInside(t, 0, source.shape()[1], "t");
    const std::int64_t width = source.shape()[2];
    const std::int64_t channelStride = source.strides()[2];
    const std::int64_t base = t * source.strides()[1];
    if (source.dataType() == MLMultiArrayDataType::Float32) {
        const float *in = source.dataPointer<float>() + base;
        for (std::int64_t p = 0; p < width; ++p)
            destination[p] = in[p * channelStride];
        return;
    }
    if (source.dataType() == MLMultiArrayDataType::Float16 && channelStride == 1) {
        // Widened straight into the destination, no intermediate array.
        platform::dsp::convertHalfToFloat(source.dataPointer<std::uint16_t>() + base, destination,
                                          static_cast<std::size_t>(width));
        return;
    }
    for (std::int64_t p = 0; p < width; ++p)
        destination[p] = element(source, base + p * channelStride);
}

StreamingArrayOps::ArrayPtr StreamingArrayOps::extractRowStep(const MLMultiArray &source, std::int64_t t) {
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, source.shape()[2]},
                                               MLMultiArrayDataType::Float32);
    fillRowStep(step->dataPointer<float>(), source, t);
    return step;
}

StreamingArrayOps::ArrayPtr StreamingArrayOps::sliceFirstStep(const MLMultiArray &decoderOut) {
    const auto &shape = decoderOut.shape();
    bool usable = shape.size() >= 2 && shape[0] >= 1;
    for (std::size_t i = 2; usable && i < shape.size(); ++i)
        usable = shape[i] >= 1;
    if (!usable)
        throw ASRError::processingFailed("\"decoder_out\" has shape " + shapeText(shape) +
                                         ", expected [1, hidden, steps]");
    const std::int64_t hidden = shape[1];
    auto slice = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hidden, 1},
                                                MLMultiArrayDataType::Float32);
    float *out = slice->dataPointer<float>();
    const std::int64_t stride = decoderOut.strides()[1];
    if (decoderOut.dataType() == MLMultiArrayDataType::Float32) {
        const float *in = decoderOut.dataPointer<float>();
        for (std::int64_t h = 0; h < hidden; ++h)
            out[h] = in[h * stride];
    } else {
        for (std::int64_t h = 0; h < hidden; ++h)
            out[h] = element(decoderOut, h * stride);
    }
    return slice;
}

} // namespace DuzezorEduzu
