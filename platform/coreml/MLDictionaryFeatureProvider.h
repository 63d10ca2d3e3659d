#pragma once
#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>

namespace platform::coreml {

// A provider backed by a map of name -> value.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);
    // Convenience: every entry wrapped as a multi-array value.
    explicit MLDictionaryFeatureProvider(const std::map<std::string, std::shared_ptr<MLMultiArray>> &arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string &name) const override;
    const std::map<std::string, MLFeatureValue> &dictionary() const { return dictionary_; }
    void set(const std::string &name, MLFeatureValue value) { dictionary_[name] = std::move(value); }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

} // namespace platform::coreml
