#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace DuzezorEduzu {

// The inputs of the three unified models, made per prediction. Each answers exactly its own names.

class UnifiedEncoderFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    UnifiedEncoderFeatureProvider(ArrayPtr mel, ArrayPtr melLength);
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    platform::coreml::MLFeatureValue mel_;
    platform::coreml::MLFeatureValue melLength_;
};

class UnifiedDecoderFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    UnifiedDecoderFeatureProvider(ArrayPtr hIn, ArrayPtr cIn, ArrayPtr targets, ArrayPtr targetLength);
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    platform::coreml::MLFeatureValue hIn_;
    platform::coreml::MLFeatureValue cIn_;
    platform::coreml::MLFeatureValue targets_;
    platform::coreml::MLFeatureValue targetLength_;
};

class UnifiedJointDecisionFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    UnifiedJointDecisionFeatureProvider(ArrayPtr encoderStep, ArrayPtr decoderStep);
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;

private:
    platform::coreml::MLFeatureValue encoderStep_;
    platform::coreml::MLFeatureValue decoderStep_;
};

} // namespace DuzezorEduzu
