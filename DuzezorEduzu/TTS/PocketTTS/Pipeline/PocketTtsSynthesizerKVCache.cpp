#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int64_t kvCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr int64_t kvHeads = 16;
constexpr int64_t kvHeadDim = 64;
constexpr int64_t kvWidth = kvHeads * kvHeadDim; // 1024
// Far past the model's own layers.
constexpr int pocketKvMostLayers = 64;

const platform::sys::NumberCheck &pocketKvLayerCheck() {
    static const platform::sys::NumberCheck check("PocketTTS KV cache", [](const std::string &message) {
        throw PocketTTSError::processingFailed(message);
    });
    return check;
}

// Start of the values (index 1 of the first dimension) in an ordinary [2, 1, 512, 16, 64] cache.
constexpr int64_t kvValueOffset = kvCapacity * kvWidth;

const AppLogger &kvPipelineLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

std::vector<int64_t> kvCacheShape(bool splitKV) {
    if (splitKV)
        return {1, kvCapacity, kvHeads, kvHeadDim};
    return {2, 1, kvCapacity, kvHeads, kvHeadDim};
}

MultiArrayPtr kvPositionArray(float value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Float32);
    array->dataPointer<float>()[0] = value;
    return array;
}

} // namespace

int kvPositionCounter(const MLMultiArray &array, const std::string &counterName) {
    if (array.count() < 1)
        throw PocketTTSError::processingFailed(counterName + " is empty");
    const double value = static_cast<float>(array.value(0));
    if (!std::isfinite(value) || value >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0 ||
        value <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0)
        throw PocketTTSError::processingFailed(counterName + " is not a finite integer");
    return static_cast<int>(value);
}

namespace {

MultiArrayPtr kvRequireOutput(const platform::coreml::MLFeatureProvider &output, const std::string &name,
                              const std::string &what) {
    // A cache goes back into the next call as it came; a NaN there would spoil every later frame.
    return FiniteOutputReader(output, [&](const OutputRefusal &refusal) {
               if (refusal.kind == OutputRefusal::Kind::notFinite)
                   throw PocketTTSError::processingFailed("PocketTTS " + what + refusal.text);
               throw PocketTTSError::processingFailed(what + name);
           })
        .array(name, 0, OutputValues::anyButNaN);
}

std::shared_ptr<platform::coreml::MLFeatureProvider> kvPredict(const platform::coreml::MLModel &model,
                                                               const MLDictionaryFeatureProvider &inputs) {
    return model.prediction(inputs);
}

void kvRequireRows(const std::vector<float> &source, std::size_t rows, const std::string &what) {
    const std::size_t needed = rows * static_cast<std::size_t>(kvWidth);
    if (source.size() < needed)
        throw PocketTTSError::processingFailed(what + " has " + std::to_string(source.size()) +
                                               " floats, expected at least " + std::to_string(needed));
}

// Refuses the voice-prefix constant before anything is conditioned with it.
const std::vector<float> &kvRequireBosBeforeVoice(const std::optional<std::vector<float>> &bosBeforeVoice) {
    if (!bosBeforeVoice)
        throw PocketTTSError::processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language "
            "pack to get constants_bin/bos_before_voice.bin (added in the DuzezorEduzu fix).");
    if (bosBeforeVoice->size() != static_cast<std::size_t>(kvWidth))
        throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                               " floats, expected 1024");
    return *bosBeforeVoice;
}

int kvLayerCount(const PocketTtsLayerKeys &keys) {
    return static_cast<int>(keys.cacheKeys.size());
}

} // namespace

KVCacheState emptyKVCacheState(int layers, bool splitKV) {
    // Each layer is a 4 MB cache: a count near INT_MAX would allocate without end.
    pocketKvLayerCheck().inRange(layers, 0, pocketKvMostLayers, "layers");
    KVCacheState state;
    const auto shape = kvCacheShape(splitKV);
    if (splitKV)
        state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        // Owned arrays start zeroed.
        state.caches.push_back(std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32));
        if (splitKV)
            state.vCaches->push_back(std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32));
        state.positions.push_back(kvPositionArray(0.0f));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot &snapshot, int layers, bool splitKV) {
    if (static_cast<int64_t>(snapshot.layers.size()) != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " +
                                               std::to_string(snapshot.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    const int64_t seqLen = snapshot.cacheSeqLen;
    if (seqLen > kvCapacity)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                               " exceeds model capacity 512");
    if (seqLen < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                               " is negative");
    KVCacheState state;
    if (splitKV)
        state.vCaches.emplace();
    const auto shape = kvCacheShape(splitKV);
    const std::size_t half = static_cast<std::size_t>(seqLen * kvWidth);
    for (int i = 0; i < layers; ++i) {
        const auto &layer = snapshot.layers[static_cast<std::size_t>(i)];
        if (layer.cache.size() != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(layer.cache.size()) + " floats, expected " +
                                                   std::to_string(2 * half));
        auto keys = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32);
        float *keyData = keys->dataPointer<float>();
        std::copy_n(layer.cache.data(), half, keyData);
        if (splitKV) {
            auto values = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32);
            std::copy_n(layer.cache.data() + half, half, values->dataPointer<float>());
            state.vCaches->push_back(values);
        } else {
            std::copy_n(layer.cache.data() + half, half, keyData + kvValueOffset);
        }
        state.caches.push_back(keys);
        state.positions.push_back(kvPositionArray(static_cast<float>(layer.offset)));
    }
    return state;
}

KVCacheState cloneKVCacheState(const KVCacheState &state) {
    const auto copy = [](const MultiArrayPtr &source) {
        auto target =
            std::make_shared<MLMultiArray>(source->shape(), source->dataType(), MLMultiArray::Unfilled{});
        if (source->isContiguous()) {
            std::memcpy(target->dataPointer(), source->dataPointer(),
                        static_cast<std::size_t>(source->count()) * platform::coreml::elementSize(source->dataType()));
        } else {
            for (int64_t k = 0; k < source->count(); ++k)
                target->setValue(k, source->value(k));
        }
        return target;
    };
    KVCacheState clone;
    for (const auto &array : state.caches)
        clone.caches.push_back(copy(array));
    if (state.vCaches) {
        clone.vCaches.emplace();
        for (const auto &array : *state.vCaches)
            clone.vCaches->push_back(copy(array));
    }
    for (const auto &array : state.positions)
        clone.positions.push_back(copy(array));
    return clone;
}

int kvCachePosition(const KVCacheState &state) {
    if (state.positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const int position = kvPositionCounter(*state.positions.front());
    for (std::size_t i = 1; i < state.positions.size(); ++i)
        if (kvPositionCounter(*state.positions[i]) != position)
            throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    return position;
}

void validateKVCacheCapacity(int currentPosition, int additionalPositions) {
    const int64_t end = static_cast<int64_t>(currentPosition) + additionalPositions;
    if (currentPosition < 0 || currentPosition > kvCapacity || additionalPositions < 0 || end > kvCapacity)
        throw PocketTTSError::processingFailed(
            "PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
            std::to_string(additionalPositions) + " additional position(s), capacity 512");
}

MultiArrayPtr createConditioningToken(const std::vector<float> &source, std::size_t offset, int dim) {
    if (dim < 0 || source.size() < offset || source.size() - offset < static_cast<std::size_t>(dim))
        throw PocketTTSError::processingFailed("PocketTTS conditioning row needs " + std::to_string(dim) +
                                               " floats from offset " + std::to_string(offset) + ", source has " +
                                               std::to_string(source.size()));
    auto token = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, dim}, MLMultiArrayDataType::Float32);
    std::copy_n(source.data() + offset, dim, token->dataPointer<float>());
    return token;
}

void addCacheInputs(MLDictionaryFeatureProvider &inputs, const KVCacheState &state, int layers) {
    // Past the layers the state holds the inputs would be read from beyond its arrays.
    const auto held = static_cast<int>(std::min({state.caches.size(), state.positions.size(),
                                                 state.vCaches ? state.vCaches->size() : state.caches.size()}));
    pocketKvLayerCheck().inRange(layers, 0, held, "layers");
    for (int i = 0; i < layers; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const std::string suffix = std::to_string(i);
        if (state.vCaches) {
            inputs.set("k_cache" + suffix, MLFeatureValue::withMultiArray(state.caches[index]));
            inputs.set("v_cache" + suffix, MLFeatureValue::withMultiArray((*state.vCaches)[index]));
        } else {
            inputs.set("cache" + suffix, MLFeatureValue::withMultiArray(state.caches[index]));
        }
        inputs.set("position" + suffix, MLFeatureValue::withMultiArray(state.positions[index]));
    }
}

void extractCacheOutputs(const platform::coreml::MLFeatureProvider &output, KVCacheState &state,
                         const PocketTtsLayerKeys &layerKeys, const std::string &modelLabel) {
    validateKVCacheLayers(state, layerKeys, modelLabel);
    for (std::size_t i = 0; i < layerKeys.cacheKeys.size(); ++i) {
        auto cache = kvRequireOutput(output, layerKeys.cacheKeys[i], "Missing " + modelLabel + " cache output: ");
        auto position =
            kvRequireOutput(output, layerKeys.positionKeys[i], "Missing " + modelLabel + " position output: ");
        // Checked where the model returns it, so a broken counter is refused naming its output.
        kvPositionCounter(*position, "PocketTTS " + modelLabel + " output '" + layerKeys.positionKeys[i] + "'");
        state.caches[i] = std::move(cache);
        state.positions[i] = std::move(position);
        if (layerKeys.vCacheKeys) {
            auto values = kvRequireOutput(output, (*layerKeys.vCacheKeys)[i],
                                          "Missing " + modelLabel + " v-cache output: ");
            if (state.vCaches)
                (*state.vCaches)[i] = std::move(values);
        }
    }
}

void validateKVCacheLayers(const KVCacheState &state, const PocketTtsLayerKeys &layerKeys,
                           const std::string &modelLabel) {
    const std::size_t layers = layerKeys.cacheKeys.size();
    const bool keysFit = layerKeys.positionKeys.size() == layers &&
                         (!layerKeys.vCacheKeys || layerKeys.vCacheKeys->size() == layers);
    const bool stateFits = state.caches.size() == layers && state.positions.size() == layers &&
                           (!state.vCaches || state.vCaches->size() == layers);
    if (!keysFit || !stateFits)
        throw PocketTTSError::processingFailed(
            "PocketTTS " + modelLabel + " layer keys (" + std::to_string(layers) + " caches, " +
            std::to_string(layerKeys.positionKeys.size()) + " positions) do not fit a KV cache of " +
            std::to_string(state.caches.size()) + " layers");
}

void runCondStep(const std::vector<float> &row, KVCacheState &state, const platform::coreml::MLModel &model,
                 const PocketTtsLayerKeys &layerKeys) {
    auto token = createConditioningToken(row, 0, static_cast<int>(kvWidth));
    validateKVCacheLayers(state, layerKeys, "cond_step");
    validateKVCacheCapacity(kvCachePosition(state), 1);
    MLDictionaryFeatureProvider inputs;
    inputs.set("conditioning", MLFeatureValue::withMultiArray(token));
    addCacheInputs(inputs, state, kvLayerCount(layerKeys));
    const auto output = kvPredict(model, inputs);
    extractCacheOutputs(*output, state, layerKeys, "cond_step");
}

void runCondPrefill(const std::vector<float> &flatConditioning, int tokenCount, KVCacheState &state,
                    const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys) {
    if (tokenCount < 1)
        return;
    validateKVCacheLayers(state, layerKeys, "cond_prefill");
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    constexpr int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    const int layers = kvLayerCount(layerKeys);
    const std::size_t given = flatConditioning.size();
    for (int64_t offset = 0; offset < tokenCount;) {
        const int64_t n = std::min<int64_t>(tokenCount - offset, window);
        // The model reports where the last window ended; a position outside the cache is refused
        // before the next window is written there.
        if (offset > 0)
            validateKVCacheCapacity(kvCachePosition(state), static_cast<int>(n));
        auto rows =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, window, kvWidth}, MLMultiArrayDataType::Float32);
        const std::size_t start = static_cast<std::size_t>(offset * kvWidth);
        if (start < given) {
            const std::size_t count = std::min(given - start, static_cast<std::size_t>(n * kvWidth));
            std::copy_n(flatConditioning.data() + start, count, rows->dataPointer<float>());
        }
        MLDictionaryFeatureProvider inputs;
        inputs.set("conditioning", MLFeatureValue::withMultiArray(rows));
        inputs.set("valid_len", MLFeatureValue::withMultiArray(kvPositionArray(static_cast<float>(n))));
        addCacheInputs(inputs, state, layers);
        const auto output = kvPredict(model, inputs);
        extractCacheOutputs(*output, state, layerKeys, "cond_prefill");
        offset += n;
    }
}

FlowLMStepResult runFlowLMStep(const MultiArrayPtr &sequence, const MultiArrayPtr &bosEmb, KVCacheState &state,
                               const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys) {
    validateKVCacheLayers(state, layerKeys, "flowlm_step");
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    MLDictionaryFeatureProvider inputs;
    inputs.set("sequence", MLFeatureValue::withMultiArray(sequence));
    if (!layerKeys.vCacheKeys)
        inputs.set("bos_emb", MLFeatureValue::withMultiArray(bosEmb));
    addCacheInputs(inputs, state, kvLayerCount(layerKeys));
    const auto output = kvPredict(model, inputs);

    // The flow decoder reads 1024 values; a shorter output would be read past its end.
    const auto stepOutputs = [&](const char *missing) {
        return FiniteOutputReader(*output, [missing](const OutputRefusal &refusal) {
            if (refusal.kind == OutputRefusal::Kind::notFinite)
                throw PocketTTSError::processingFailed("PocketTTS flowlm_step: " + refusal.text);
            throw PocketTTSError::processingFailed(missing);
        });
    };
    if (!stepOutputs("").has(*layerKeys.transformerOut))
        throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    if (!stepOutputs("").has(*layerKeys.eosLogit))
        throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    auto transformer =
        stepOutputs("Missing flowlm_step transformer output").array(*layerKeys.transformerOut, kvWidth);
    // A NaN logit is no end. After the first step's NaN marker it may be one; after a sequence of
    // numbers it is a broken model, and speech would run on to the frame limit as a success. An infinite
    // logit is compared with the threshold like any other.
    const bool afterNumbers = sequence->count() > 0 && !std::isnan(static_cast<float>(sequence->value(0)));
    const float logit = stepOutputs("Missing flowlm_step EOS logit")
                            .scalar(*layerKeys.eosLogit,
                                    afterNumbers ? OutputValues::anyButNaN : OutputValues::any);
    extractCacheOutputs(*output, state, layerKeys, "flowlm_step");
    return {std::move(transformer), logit};
}

KVCacheState prefillVoice(const PocketTtsVoiceData &voiceData, const std::optional<std::vector<float>> &bosBeforeVoice,
                          const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys,
                          const platform::coreml::MLModel &prefillModel,
                          const std::optional<PocketTtsLayerKeys> &prefillLayerKeys, bool useFastPrefill) {
    const int layers = kvLayerCount(layerKeys);
    const bool split = layerKeys.vCacheKeys.has_value();
    if (voiceData.cacheSnapshot)
        return kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);
    auto state = emptyKVCacheState(layers, split);
    const int frames = voiceData.promptLength;
    if (frames < 1)
        return state;
    const auto &bos = kvRequireBosBeforeVoice(bosBeforeVoice);
    kvRequireRows(voiceData.audioPrompt, static_cast<std::size_t>(frames), "PocketTTS audio prompt");
    if (useFastPrefill && prefillLayerKeys) {
        std::vector<float> rows;
        rows.reserve(static_cast<std::size_t>(frames + 1) * kvWidth);
        rows.insert(rows.end(), bos.begin(), bos.end());
        rows.insert(rows.end(), voiceData.audioPrompt.begin(),
                    voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(frames * kvWidth));
        runCondPrefill(rows, frames + 1, state, prefillModel, *prefillLayerKeys);
        return state;
    }
    runCondStep(bos, state, model, layerKeys);
    std::vector<float> row(static_cast<std::size_t>(kvWidth));
    for (int k = 0; k < frames; ++k) {
        const auto begin = voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(k * kvWidth);
        std::copy(begin, begin + kvWidth, row.begin());
        runCondStep(row, state, model, layerKeys);
    }
    return state;
}

KVCacheState prefillKVCache(const PocketTtsVoiceData &voiceData, const std::vector<std::vector<float>> &textEmbeddings,
                            const std::optional<std::vector<float>> &bosBeforeVoice,
                            const platform::coreml::MLModel &model, const PocketTtsLayerKeys &layerKeys,
                            const platform::coreml::MLModel &prefillModel,
                            const std::optional<PocketTtsLayerKeys> &prefillLayerKeys, bool useFastPrefill) {
    // Short rows are refused before the voice costs any model call.
    for (const auto &row : textEmbeddings)
        kvRequireRows(row, 1, "PocketTTS text embedding row");
    auto state =
        prefillVoice(voiceData, bosBeforeVoice, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    if (!textEmbeddings.empty()) {
        if (useFastPrefill && prefillLayerKeys) {
            std::vector<float> flat;
            flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(kvWidth));
            for (const auto &row : textEmbeddings)
                flat.insert(flat.end(), row.begin(), row.begin() + kvWidth);
            runCondPrefill(flat, static_cast<int>(textEmbeddings.size()), state, prefillModel, *prefillLayerKeys);
        } else {
            for (const auto &row : textEmbeddings)
                runCondStep(row, state, model, layerKeys);
        }
    }
    const int reached = state.positions.empty() ? kvCachePosition(state) : kvPositionCounter(*state.positions.front());
    kvPipelineLogger().info("KV cache prefilled to position " + std::to_string(reached));
    return state;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
