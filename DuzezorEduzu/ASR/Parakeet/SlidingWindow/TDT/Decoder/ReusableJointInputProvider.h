#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>

namespace DuzezorEduzu {

/// Hands the joint model its two inputs from arrays allocated once per decoder call.
class ReusableJointInputProvider : public platform::coreml::MLFeatureProvider {
public:
    /// Both arrays are required (std::invalid_argument otherwise).
    ReusableJointInputProvider(std::shared_ptr<platform::coreml::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::coreml::MLMultiArray> decoderStep);

    /// {"encoder_step", "decoder_step"}.
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;

    const std::shared_ptr<platform::coreml::MLMultiArray> &encoderStep() const { return encoderStep_; }
    const std::shared_ptr<platform::coreml::MLMultiArray> &decoderStep() const { return decoderStep_; }

private:
    std::shared_ptr<platform::coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::coreml::MLMultiArray> decoderStep_;
};

} // namespace DuzezorEduzu
