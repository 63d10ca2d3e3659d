#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyFeatureProvider.h"

namespace DuzezorEduzu {

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto &entry : features_)
        names.insert(entry.first);
    return names;
}

std::optional<platform::coreml::MLFeatureValue>
ZeroCopyFeatureProvider::featureValue(const std::string &name) const {
    auto found = features_.find(name);
    if (found == features_.end())
        return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider>
ZeroCopyFeatureProvider::chain(const platform::coreml::MLFeatureProvider &provider,
                               const std::string &outputName, const std::string &to) {
    auto value = provider.featureValue(outputName);
    if (!value)
        return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(Features{{to, *value}});
}

} // namespace DuzezorEduzu
