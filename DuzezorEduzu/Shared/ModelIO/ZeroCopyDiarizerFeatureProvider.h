#pragma once
#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The diarizers' model input: a fixed set of feature values, arrays shared, never copied.
class ZeroCopyDiarizerFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using Features = std::map<std::string, platform::coreml::MLFeatureValue>;
    using ArrayList = std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>;

    explicit ZeroCopyDiarizerFeatureProvider(Features features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;
    const Features &features() const { return features_; }

    // `additionalFeatures` plus the provider's `outputName` feature under the name `to` (replacing
    // an entry of that name); null when the provider has no such feature.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider>
    chain(const platform::coreml::MLFeatureProvider &provider, const std::string &outputName,
          const std::string &to, Features additionalFeatures = {});

    // One provider with "waveform" and "mask" per position, as many as the shorter list holds.
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>>
    batchProvider(const ArrayList &waveforms, const ArrayList &masks);

private:
    const Features features_;
};

} // namespace DuzezorEduzu
