#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLMultiArray;
} // namespace platform::coreml

namespace DuzezorEduzu::FeatureFrameArrays {

// [1, N] 32-bit floats: each sample times `scale`; a product that is not finite is refused
// (std::invalid_argument).
std::shared_ptr<platform::coreml::MLMultiArray> scaledWaveform(std::span<const float> audio, float scale);

// [1, bucket, width] 32-bit floats: the first validFrames * width values of `features` in row-major
// order, zeros after. Refuses (std::invalid_argument) a bucket of more than 2^26 values and valid frames
// the bucket or the features do not hold.
std::shared_ptr<platform::coreml::MLMultiArray> paddedFrames(const platform::coreml::MLMultiArray &features,
                                                             int64_t validFrames, int64_t bucket,
                                                             int64_t width);

// [1] 32-bit integer.
std::shared_ptr<platform::coreml::MLMultiArray> int32Scalar(int32_t value);

// "[1, 20, 560]".
std::string shapeText(const std::vector<int64_t> &shape);

} // namespace DuzezorEduzu::FeatureFrameArrays
