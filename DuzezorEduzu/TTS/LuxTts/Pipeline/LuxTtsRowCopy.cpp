#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsRowCopy.h"

#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace DuzezorEduzu::LuxTtsRowCopy {

void copyRows(const platform::coreml::MLMultiArray &from, float *into, int rowCount, int rowLength,
              const std::string &stage, const std::string &output) {
    const auto &shape = from.shape();
    const auto &strides = from.strides();
    const std::size_t rank = shape.size();
    const bool fits = from.dataType() == platform::coreml::MLMultiArrayDataType::Float32 && rank >= 2 &&
                      strides.size() == rank && strides[rank - 1] == 1 && shape[rank - 1] >= rowLength &&
                      shape[rank - 2] >= rowCount;
    if (!fits)
        throw LuxTtsError::inferenceFailed(
            stage, (output.empty() ? std::string("unexpected output layout") : "unexpected layout of output `" + output + "`") +
                       ": shape " + FeatureFrameArrays::shapeText(shape) + " strides " +
                       FeatureFrameArrays::shapeText(strides) + " " + "dtype " +
                       std::to_string(platform::coreml::rawValue(from.dataType())) + " for " +
                       std::to_string(rowCount) + "\u00D7" + std::to_string(rowLength) + " read");
    const float *source = static_cast<const float *>(from.dataPointer());
    const int64_t rowStride = strides[rank - 2];
    for (int i = 0; i < rowCount; ++i)
        std::copy_n(source + i * rowStride, rowLength, into + static_cast<std::size_t>(i) * rowLength);
}

} // namespace DuzezorEduzu::LuxTtsRowCopy
