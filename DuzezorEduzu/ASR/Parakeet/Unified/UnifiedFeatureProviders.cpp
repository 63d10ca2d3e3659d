#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"

namespace DuzezorEduzu {

using platform::coreml::MLFeatureValue;

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(ArrayPtr mel, ArrayPtr melLength)
    : mel_(MLFeatureValue::withMultiArray(std::move(mel))),
      melLength_(MLFeatureValue::withMultiArray(std::move(melLength))) {}

std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const {
    return {"mel", "mel_length"};
}

std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string &name) const {
    if (name == "mel")
        return mel_;
    if (name == "mel_length")
        return melLength_;
    return std::nullopt;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(ArrayPtr hIn, ArrayPtr cIn, ArrayPtr targets,
                                                             ArrayPtr targetLength)
    : hIn_(MLFeatureValue::withMultiArray(std::move(hIn))),
      cIn_(MLFeatureValue::withMultiArray(std::move(cIn))),
      targets_(MLFeatureValue::withMultiArray(std::move(targets))),
      targetLength_(MLFeatureValue::withMultiArray(std::move(targetLength))) {}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
    return {"targets", "target_length", "h_in", "c_in"};
}

std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string &name) const {
    if (name == "targets")
        return targets_;
    if (name == "target_length")
        return targetLength_;
    if (name == "h_in")
        return hIn_;
    if (name == "c_in")
        return cIn_;
    return std::nullopt;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(ArrayPtr encoderStep,
                                                                         ArrayPtr decoderStep)
    : encoderStep_(MLFeatureValue::withMultiArray(std::move(encoderStep))),
      decoderStep_(MLFeatureValue::withMultiArray(std::move(decoderStep))) {}

std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<MLFeatureValue>
UnifiedJointDecisionFeatureProvider::featureValue(const std::string &name) const {
    if (name == "encoder_step")
        return encoderStep_;
    if (name == "decoder_step")
        return decoderStep_;
    return std::nullopt;
}

} // namespace DuzezorEduzu
