#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <cstdint>
#include <memory>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
class MLState;
} // namespace platform::coreml

// The T3 model calls both Chatterbox roads make: one prefill, whose key and value caches seed a fresh
// decode state, then one stateful decode step per token on inputs made once and refilled.
namespace DuzezorEduzu::ChatterboxT3Calls {

// The text table's row for `id`, or processingFailed when the table has no such row.
const float *textRow(const ChatterboxTables::Table &textEmb, int64_t id);

// The prefill outputs the decode needs; `outputs` keeps the others a road reads.
struct Prefill {
    std::shared_ptr<platform::coreml::MLFeatureProvider> outputs;
    std::shared_ptr<platform::coreml::MLMultiArray> logits;
    std::shared_ptr<platform::coreml::MLMultiArray> kvK;
    std::shared_ptr<platform::coreml::MLMultiArray> kvV;
};

// Runs the prefill on `embeds` with the first `inputLength` rows in use (1 up to the rows `embeds`
// holds, else processingFailed naming it). The logits and both caches are required ("prefill outputs
// missing"); their sizes are the road's to check.
Prefill runPrefill(const platform::coreml::MLModel &prefill,
                   std::shared_ptr<platform::coreml::MLMultiArray> embeds, int inputLength);

// A decode state holding the prefill's caches as halves; the prefill's outputs are released after, so
// only one copy of the caches stays alive during the decode.
std::shared_ptr<platform::coreml::MLState> seedDecodeState(const platform::coreml::MLModel &decode,
                                                           Prefill &prefill, int64_t layerCount,
                                                           int64_t layerElements);

// The decode model's inputs for one step: embeddings [rows, 1, width] filled by the road, and the
// cache length.
class DecodeStep {
public:
    DecodeStep(int64_t rows, int64_t width);
    DecodeStep(const DecodeStep &) = delete;
    DecodeStep &operator=(const DecodeStep &) = delete;

    platform::coreml::MLMultiArray &embeds() { return *embeds_; }
    // Runs the step at cache length `curLen` (not negative) on the embeddings as filled.
    std::shared_ptr<platform::coreml::MLFeatureProvider>
    predict(const platform::coreml::MLModel &decode, platform::coreml::MLState &state, int curLen);

private:
    std::shared_ptr<platform::coreml::MLMultiArray> embeds_;
    std::shared_ptr<platform::coreml::MLMultiArray> curLen_;
    platform::coreml::MLDictionaryFeatureProvider input_;
};

} // namespace DuzezorEduzu::ChatterboxT3Calls
