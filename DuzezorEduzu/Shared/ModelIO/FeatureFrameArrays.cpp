#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::FeatureFrameArrays {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> scaledWaveform(std::span<const float> audio, float scale) {
    const auto n = static_cast<int64_t>(audio.size());
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32,
                                                   MLMultiArray::Unfilled{});
    float *into = waveform->dataPointer<float>();
    for (std::size_t i = 0; i < audio.size(); ++i) {
        into[i] = audio[i] * scale;
        // Checked as the model reads it: a finite sample times a finite scale can still pass the float range.
        if (!std::isfinite(into[i]))
            throw std::invalid_argument("scaledWaveform: sample " + std::to_string(i) + " (" +
                                        std::to_string(audio[i]) + ") times scale " + std::to_string(scale) +
                                        " is not a finite number");
    }
    return waveform;
}

std::shared_ptr<MLMultiArray> paddedFrames(const MLMultiArray &features, int64_t validFrames, int64_t bucket,
                                           int64_t width) {
    // A bucket is one model input: past 2^26 values it only allocates. The valid frames fill the bucket
    // from its start and are read from the features: both must hold them.
    constexpr int64_t maxValues = int64_t{1} << 26;
    const auto refuse = [](const std::string &what) { throw std::invalid_argument("paddedFrames: " + what); };
    if (bucket < 0 || width < 0 || (width > 0 && bucket > maxValues / width))
        refuse("bucket " + std::to_string(bucket) + " x width " + std::to_string(width) +
               " is not a size of at most " + std::to_string(maxValues) + " values");
    if (validFrames < 0 || validFrames > bucket || validFrames * width > features.count())
        refuse("validFrames " + std::to_string(validFrames) + " is not within the bucket of " +
               std::to_string(bucket) + " frames and the " + std::to_string(features.count()) +
               " feature values given");
    auto padded =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bucket, width}, MLMultiArrayDataType::Float32);
    float *into = padded->dataPointer<float>();
    const int64_t count = validFrames * width;
    if (features.dataType() == MLMultiArrayDataType::Float32 && features.isContiguous()) {
        std::memcpy(into, features.dataPointer<float>(), static_cast<std::size_t>(count) * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i)
            into[i] = static_cast<float>(features.value(i));
    }
    return padded;
}

std::shared_ptr<MLMultiArray> int32Scalar(int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    array->dataPointer<int32_t>()[0] = value;
    return array;
}

std::string shapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace DuzezorEduzu::FeatureFrameArrays
