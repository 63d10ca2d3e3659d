#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"

#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace DuzezorEduzu {

namespace {

std::optional<long long> layerKeysParseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Sorts names by a numeric key (absent keys last), ties by name.
void layerKeysSortBy(std::vector<std::string> &names, std::optional<long long> (*key)(std::string_view)) {
    const auto keyOf = [key](const std::string &name) {
        return key(name).value_or(std::numeric_limits<long long>::max());
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
        const auto ka = keyOf(a);
        const auto kb = keyOf(b);
        return ka != kb ? ka < kb : a < b;
    });
}

} // namespace

PocketTtsLayerKeys::DiscoveryError
PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string &modelName, int expectedLayers,
                                                  int actualCaches) {
    return {Case::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                     std::to_string(expectedLayers) + " cache outputs, found " +
                                     std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError
PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string &modelName, int cacheCount,
                                                     int positionCount) {
    return {Case::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                        std::to_string(cacheCount) + " cache outputs but " +
                                        std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError
PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(const std::string &modelName, bool hasTransformer,
                                                         bool hasEos) {
    return {Case::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                            (hasTransformer ? "true" : "false") +
                                            ", eos=" + (hasEos ? "true" : "false") + ")"};
}

PocketTtsLayerKeys::DiscoveryError
PocketTtsLayerKeys::DiscoveryError::naming(const std::vector<std::string> &unplacedOutputs) const {
    if (unplacedOutputs.empty())
        return *this;
    std::string text = std::string(what()) + " (outputs of no known shape:";
    for (std::size_t i = 0; i < unplacedOutputs.size(); ++i)
        text += (i == 0 ? " " : ", ") + unplacedOutputs[i];
    return {case_, text + ")"};
}

std::optional<long long> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    if (start == name.size())
        return std::nullopt;
    return layerKeysParseInteger(name.substr(start));
}

std::optional<long long> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const auto rest = name.substr(prefix.size());
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    const auto n = layerKeysParseInteger(rest.substr(0, underscore));
    if (!n)
        return std::nullopt;
    return (*n - 1) / 2;
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::coreml::MLModel &model, ModelKind kind,
                                                int expectedLayers, const std::string &modelName) {
    static const std::vector<int64_t> cacheShape{2, 1, 512, 16, 64};
    static const std::vector<int64_t> positionShape{1};
    static const std::vector<int64_t> transformerShape{1, 1, 1024};
    static const std::vector<int64_t> eosShape{1, 1, 1};

    const auto &description = model.modelDescription();
    PocketTtsLayerKeys keys;
    std::vector<std::string> unplaced; // "name [2, 1, 512, 16, 0]"
    for (const auto &name : description.outputNames) {
        const auto found = description.outputDescriptionsByName.find(name);
        if (found == description.outputDescriptionsByName.end() || !found->second.multiArrayConstraint)
            continue;
        const auto &shape = found->second.multiArrayConstraint->shape;
        if (shape == cacheShape)
            keys.cacheKeys.push_back(name);
        else if (shape == positionShape)
            keys.positionKeys.push_back(name);
        else if (shape == transformerShape)
            keys.transformerOut = name;
        else if (shape == eosShape)
            keys.eosLogit = name;
        else
            unplaced.push_back(name + " " + FeatureFrameArrays::shapeText(shape));
    }
    layerKeysSortBy(keys.cacheKeys, &PocketTtsLayerKeys::cacheLayerIndex);
    layerKeysSortBy(keys.positionKeys, &PocketTtsLayerKeys::trailingNumber);

    const auto caches = static_cast<int>(keys.cacheKeys.size());
    const auto positions = static_cast<int>(keys.positionKeys.size());
    if (caches != expectedLayers)
        throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches).naming(unplaced);
    if (positions != expectedLayers)
        throw DiscoveryError::positionMismatch(modelName, caches, positions).naming(unplaced);
    if (kind == ModelKind::flowLM) {
        if (!keys.transformerOut || !keys.eosLogit)
            throw DiscoveryError::missingFlowLMOutputs(modelName, keys.transformerOut.has_value(),
                                                       keys.eosLogit.has_value())
                .naming(unplaced);
    } else {
        keys.transformerOut.reset();
        keys.eosLogit.reset();
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

} // namespace DuzezorEduzu
