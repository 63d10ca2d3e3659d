#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"

#include <stdexcept>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureValue;

ReusableJointInputProvider::ReusableJointInputProvider(
    std::shared_ptr<platform::coreml::MLMultiArray> encoderStep,
    std::shared_ptr<platform::coreml::MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {
    if (!encoderStep_ || !decoderStep_) {
        throw std::invalid_argument("ReusableJointInputProvider needs both step arrays");
    }
}

std::set<std::string> ReusableJointInputProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string &name) const {
    if (name == "encoder_step") {
        return MLFeatureValue::withMultiArray(encoderStep_);
    }
    if (name == "decoder_step") {
        return MLFeatureValue::withMultiArray(decoderStep_);
    }
    return std::nullopt;
}

} // namespace DuzezorEduzu
