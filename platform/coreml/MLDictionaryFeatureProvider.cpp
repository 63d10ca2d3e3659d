#include "platform/coreml/MLDictionaryFeatureProvider.h"

namespace platform::coreml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    const std::map<std::string, std::shared_ptr<MLMultiArray>> &arrays) {
    for (const auto &[name, array] : arrays)
        dictionary_[name] = MLFeatureValue::withMultiArray(array);
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto &entry : dictionary_)
        names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string &name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end())
        return std::nullopt;
    return it->second;
}

} // namespace platform::coreml
