#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstring>

namespace DuzezorEduzu::FeatureFrameArrays {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> scaledWaveform(std::span<const float> audio, float scale) {
    const auto n = static_cast<int64_t>(audio.size());
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32,
                                                   MLMultiArray::Unfilled{});
    float *into = waveform->dataPointer<float>();
    for (std::size_t i = 0; i < audio.size(); ++i)
        into[i] = audio[i] * scale;
    return waveform;
}

std::shared_ptr<MLMultiArray> paddedFrames(const MLMultiArray &features, int64_t validFrames, int64_t bucket,
                                           int64_t width) {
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

std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider &output,
                                          const std::string &name) {
    const auto value = output.featureValue(name);
    if (!value)
        return nullptr;
    return value->multiArrayValue();
}

std::string shapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

} // namespace DuzezorEduzu::FeatureFrameArrays
