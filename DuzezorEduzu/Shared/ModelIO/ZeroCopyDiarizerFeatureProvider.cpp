#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureValue;

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto &entry : features_)
        names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string &name) const {
    auto found = features_.find(name);
    if (found == features_.end())
        return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::chain(const platform::coreml::MLFeatureProvider &provider,
                                       const std::string &outputName, const std::string &to,
                                       Features additionalFeatures) {
    auto value = provider.featureValue(outputName);
    if (!value)
        return nullptr;
    additionalFeatures[to] = *value;
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>>
ZeroCopyDiarizerFeatureProvider::batchProvider(const ArrayList &waveforms, const ArrayList &masks) {
    const std::size_t count = std::min(waveforms.size(), masks.size());
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    providers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            Features{{"waveform", MLFeatureValue::withMultiArray(waveforms[i])},
                     {"mask", MLFeatureValue::withMultiArray(masks[i])}}));
    }
    return providers;
}

} // namespace DuzezorEduzu
