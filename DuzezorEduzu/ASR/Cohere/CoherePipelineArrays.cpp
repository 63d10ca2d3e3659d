#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"

#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"
#include "platform/coreml/Float16.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cstring>

namespace DuzezorEduzu {

namespace {

constexpr double cohereMaskedValue = -10000.0;

// Writes `value` into elements [begin, end) of a contiguous array: typed block fills for Float16 and
// Float32, element by element for other types.
void cohereFillRange(platform::coreml::MLMultiArray &array, int64_t begin, int64_t end, double value) {
    if (begin >= end)
        return;
    const auto count = static_cast<std::size_t>(end - begin);
    switch (array.dataType()) {
    case platform::coreml::MLMultiArrayDataType::Float32:
        std::fill_n(array.dataPointer<float>() + begin, count, static_cast<float>(value));
        return;
    case platform::coreml::MLMultiArrayDataType::Float16:
        std::fill_n(array.dataPointer<uint16_t>() + begin, count,
                    platform::coreml::floatToHalf(static_cast<float>(value)));
        return;
    default:
        for (int64_t i = begin; i < end; ++i)
            array.setValue(i, value);
    }
}

// A mask's length: below 0 none; past 2^28 positions (1 GB of floats) a count no model output holds,
// refused by name before it is allocated.
int64_t cohereMaskLength(int64_t requested, const char *name) {
    constexpr int64_t largest = int64_t{1} << 28;
    platform::sys::NumberCheck("CoherePipeline mask").atMost(requested, largest, name);
    return std::max<int64_t>(requested, 0);
}

} // namespace

std::shared_ptr<platform::coreml::MLMultiArray>
CoherePipeline::buildCrossAttentionMask(int64_t encoderSeqLen, int64_t encoderValid,
                                        MLMultiArrayDataType dtype) {
    const int64_t length = cohereMaskLength(encoderSeqLen, "encoderSeqLen");
    auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, length}, dtype,
                                               MLMultiArray::Unfilled{});
    const int64_t valid = std::clamp<int64_t>(encoderValid, 0, length);
    zeroFill(*mask);
    cohereFillRange(*mask, valid, length, cohereMaskedValue);
    return mask;
}

std::shared_ptr<platform::coreml::MLMultiArray>
CoherePipeline::buildSelfAttentionMask(int64_t step, bool useStatic, MLMultiArrayDataType dtype) {
    const int64_t length = useStatic ? CohereAsrConfig::maxSeqLen : cohereMaskLength(step, "step") + 1;
    auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, length}, dtype,
                                               MLMultiArray::Unfilled{});
    zeroFill(*mask);
    if (useStatic)
        cohereFillRange(*mask, std::clamp<int64_t>(step, -1, length - 1) + 1, length, cohereMaskedValue);
    return mask;
}

void CoherePipeline::zeroFill(MLMultiArray &array) {
    resetData(array, 0.0);
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray &logits) {
    // Packed Float16 and Float32 go through one bulk conversion or copy; anything else, padded
    // layouts included, is read element by element through the strides.
    return logits.toFloatVector();
}

} // namespace DuzezorEduzu
