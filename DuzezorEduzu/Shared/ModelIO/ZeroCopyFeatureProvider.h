#pragma once
#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>

namespace DuzezorEduzu {

// Hands a fixed set of feature values to a model; arrays are shared, never copied.
class ZeroCopyFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using Features = std::map<std::string, platform::coreml::MLFeatureValue>;

    explicit ZeroCopyFeatureProvider(Features features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;
    const Features &features() const { return features_; }

    // The provider's `outputName` feature offered under the name `to`; null when it has none.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::coreml::MLFeatureProvider &provider,
                                                          const std::string &outputName,
                                                          const std::string &to);

private:
    const Features features_;
};

} // namespace DuzezorEduzu
