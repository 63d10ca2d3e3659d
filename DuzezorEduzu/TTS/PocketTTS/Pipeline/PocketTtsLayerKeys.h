#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Feature names through which the key-value cache of the conditioner and the flow LM travels from one
// model call to the next: discovered by shape for GPU models, fixed for Neural Engine ones.
struct PocketTtsLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Case { shapeMismatch, positionMismatch, missingFlowLMOutputs };

        static DiscoveryError shapeMismatch(const std::string &modelName, int expectedLayers,
                                            int actualCaches);
        static DiscoveryError positionMismatch(const std::string &modelName, int cacheCount,
                                               int positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string &modelName, bool hasTransformer,
                                                   bool hasEos);

        Case errorCase() const noexcept { return case_; }

        // The same error, its text followed by the outputs whose declared shape matched no kind: the
        // one a damaged description changed is named, not only the count it left short.
        DiscoveryError naming(const std::vector<std::string> &unplacedOutputs) const;

    private:
        DiscoveryError(Case errorCase, const std::string &description)
            : std::runtime_error(description), case_(errorCase) {}
        Case case_;
    };

    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    friend bool operator==(const PocketTtsLayerKeys &, const PocketTtsLayerKeys &) = default;

    // Outputs are visited in the model's declared order, so when several match the transformer or
    // end-of-speech shape the one declared last wins.
    static PocketTtsLayerKeys discover(const platform::coreml::MLModel &model, ModelKind kind,
                                       int expectedLayers, const std::string &modelName);
    static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);
    // The number formed by the name's trailing digits.
    static std::optional<long long> trailingNumber(std::string_view name);
    // The layer of a "new_cache_<n>_..." name: (n - 1) / 2, truncated toward zero.
    static std::optional<long long> cacheLayerIndex(std::string_view name);
};

} // namespace DuzezorEduzu
