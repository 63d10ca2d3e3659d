#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The flow LM's key-value cache, which travels through every model call as inputs and outputs, and the
// calls that move it forward.
namespace DuzezorEduzu::PocketTtsSynthesizer {

using MultiArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;

// Per-layer arrays shared by reference: an update replaces an array, never writes into one, so a copy
// of the record shares storage with its source. cloneKVCacheState is the deep copy.
struct KVCacheState {
    std::vector<MultiArrayPtr> caches; // keys and values together, or the keys of a split model
    std::optional<std::vector<MultiArrayPtr>> vCaches; // split models only
    std::vector<MultiArrayPtr> positions;              // element 0: the layer's slots in use
};

KVCacheState emptyKVCacheState(int layers, bool splitKV);
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot &snapshot, int layers, bool splitKV);
KVCacheState cloneKVCacheState(const KVCacheState &state);
int kvCachePosition(const KVCacheState &state);
// Element 0 of one layer's counter as an integer; refuses a value that is not a finite int, naming
// the counter as `counter` says.
int kvPositionCounter(const platform::coreml::MLMultiArray &counter,
                      const std::string &counterName = "PocketTTS KV cache position counter");
void validateKVCacheCapacity(int currentPosition, int additionalPositions);

MultiArrayPtr createConditioningToken(const std::vector<float> &source, std::size_t offset, int dim);
void addCacheInputs(platform::coreml::MLDictionaryFeatureProvider &inputs, const KVCacheState &state,
                    int layers);
void extractCacheOutputs(const platform::coreml::MLFeatureProvider &output, KVCacheState &state,
                         const PocketTtsLayerKeys &layerKeys, const std::string &modelLabel);
// Refuses a state and layer keys of different layer counts (models of two packs mixed up).
void validateKVCacheLayers(const KVCacheState &state, const PocketTtsLayerKeys &layerKeys,
                           const std::string &modelLabel);

// One 1024-float row through the cond_step model.
void runCondStep(const std::vector<float> &row, KVCacheState &state, const platform::coreml::MLModel &model,
                 const PocketTtsLayerKeys &layerKeys);
// Rows laid end to end, in windows of 256 through the cond_prefill model.
void runCondPrefill(const std::vector<float> &flatConditioning, int tokenCount, KVCacheState &state,
                    const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys);

struct FlowLMStepResult {
    MultiArrayPtr transformerOut;
    float eosLogit = 0;
};
FlowLMStepResult runFlowLMStep(const MultiArrayPtr &sequence, const MultiArrayPtr &bosEmb, KVCacheState &state,
                               const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys);

// A fresh cache holding the voice, then the text rows.
KVCacheState prefillKVCache(const PocketTtsVoiceData &voiceData, const std::vector<std::vector<float>> &textEmbeddings,
                            const std::optional<std::vector<float>> &bosBeforeVoice,
                            const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys,
                            const platform::coreml::MLModel &prefillModel,
                            const std::optional<PocketTtsLayerKeys> &prefillLayerKeys, bool useFastPrefill);

// The voice part of prefillKVCache alone: a snapshot copied in, or the audio prompt conditioned.
KVCacheState prefillVoice(const PocketTtsVoiceData &voiceData, const std::optional<std::vector<float>> &bosBeforeVoice,
                          const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys,
                          const platform::coreml::MLModel &prefillModel,
                          const std::optional<PocketTtsLayerKeys> &prefillLayerKeys, bool useFastPrefill);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
