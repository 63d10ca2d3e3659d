#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int64_t stateRowWidth = PocketTtsConstants::embeddingDim;
constexpr std::size_t stateLatentWidth = PocketTtsConstants::latentDim;

std::string stateKeyName(int layer) {
    return "k_cache" + std::to_string(layer);
}
std::string stateValueName(int layer) {
    return "v_cache" + std::to_string(layer);
}

std::shared_ptr<MLMultiArray> stateFloatArray(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
}

std::shared_ptr<MLMultiArray> stateScalar(float value) {
    auto array = stateFloatArray({1});
    array->dataPointer<float>()[0] = value;
    return array;
}

void stateRequireValues(const std::vector<float> &values, std::size_t needed, const char *what) {
    if (values.size() < needed)
        throw PocketTTSError::processingFailed(std::string(what) + " has " + std::to_string(values.size()) +
                                               " values, expected at least " + std::to_string(needed));
}

// What "prefill" and "generate" return is read checked: a NaN end logit would never end the speech and
// a NaN latent would be rendered, both reported as success.
FiniteOutputReader stateOutputs(const platform::coreml::MLFeatureProvider &output, const char *function) {
    return FiniteOutputReader(output, [function](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw PocketTtsStateEngine::StateError::missingOutput(refusal.output);
        throw PocketTTSError::processingFailed(std::string("PocketTTS ") + function + ": " + refusal.text);
    });
}

// A non-contiguous cache buffer is walked index by index; only the four-dimensional layouts are known.
void stateRequireFourDimensions(const MLMultiArray &array, const std::string &name) {
    if (array.shape().size() != 4 || array.strides().size() != 4)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
}

} // namespace

PocketTtsStateEngine::StateError::StateError(Case errorCase, std::string name, int64_t expected,
                                             int64_t actual, const std::string &what)
    : std::runtime_error(what), errorCase_(errorCase), name_(std::move(name)), expected_(expected),
      actual_(actual) {}

PocketTtsStateEngine::StateError
PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name, int64_t expected, int64_t actual) {
    const std::string what = "stateBufferMismatch(" + name + ", expected " + std::to_string(expected) +
                             ", actual " + std::to_string(actual) + ")";
    return {Case::stateBufferMismatch, std::move(name), expected, actual, what};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    const std::string what = "unsupportedStateLayout(" + name + ")";
    return {Case::unsupportedStateLayout, std::move(name), 0, 0, what};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string feature) {
    const std::string what = "missingOutput(" + feature + ")";
    return {Case::missingOutput, std::move(feature), 0, 0, what};
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), layers_(layers) {
    if (!models_.prefill || !models_.generate)
        throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    mlState_ = models_.generate->makeState();
    // Each layer has a key and a value buffer in the state: a count past them would name buffers the
    // model lacks, and none at all would leave every voice unwritten.
    const auto held = static_cast<int>(mlState_->stateNames().size() / 2);
    if (layers < 1 || layers > held)
        throw PocketTTSError::processingFailed("PocketTTS state layers " + std::to_string(layers) +
                                               " outside the model's 1 to " + std::to_string(held));
}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

int PocketTtsStateEngine::positionIndex(float position) {
    if (!std::isfinite(position) || position < static_cast<float>(std::numeric_limits<int>::min()) ||
        position >= static_cast<float>(std::numeric_limits<int>::max()))
        throw PocketTTSError::processingFailed("PocketTTS state position is not a valid cache index");
    return static_cast<int>(position);
}

void PocketTtsStateEngine::reset(const Fp16Snapshot &snapshot) {
    std::lock_guard lock(mutex_);
    if (snapshot.kBuffers.size() != static_cast<std::size_t>(layers_) ||
        snapshot.vBuffers.size() != static_cast<std::size_t>(layers_))
        throw PocketTTSError::processingFailed("voice snapshot layer count " +
                                               std::to_string(snapshot.kBuffers.size()) +
                                               " != model layer count " + std::to_string(layers_));
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(snapshot.kBuffers[static_cast<std::size_t>(i)], stateKeyName(i));
        writeStateBuffer(snapshot.vBuffers[static_cast<std::size_t>(i)], stateValueName(i));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<uint16_t> zeros(static_cast<std::size_t>(bufferElements), 0);
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, stateKeyName(i));
        writeStateBuffer(zeros, stateValueName(i));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    snapshot.kBuffers.reserve(static_cast<std::size_t>(layers_));
    snapshot.vBuffers.reserve(static_cast<std::size_t>(layers_));
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(stateKeyName(i)));
        snapshot.vBuffers.push_back(readStateBuffer(stateValueName(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(const std::vector<float> &flatConditioning, int tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1)
        return;
    PocketTtsSynthesizer::validateKVCacheCapacity(positionIndex(position_), tokenCount);
    stateRequireValues(flatConditioning, static_cast<std::size_t>(tokenCount) * stateRowWidth,
                       "PocketTTS prefill conditioning");
    for (int64_t start = 0; start < tokenCount; start += prefillWindow) {
        const int64_t n = std::min<int64_t>(prefillWindow, tokenCount - start);
        // The model reports where the last window ended; a position outside the cache is refused
        // before the next window is written there.
        if (start > 0)
            PocketTtsSynthesizer::validateKVCacheCapacity(positionIndex(position_), static_cast<int>(n));
        auto conditioning = stateFloatArray({1, prefillWindow, stateRowWidth});
        std::copy_n(flatConditioning.begin() + static_cast<std::ptrdiff_t>(start * stateRowWidth),
                    n * stateRowWidth, conditioning->dataPointer<float>());
        const std::map<std::string, std::shared_ptr<MLMultiArray>> inputs{
            {"conditioning", conditioning},
            {"valid_len", stateScalar(static_cast<float>(n))},
            {"position", stateScalar(position_)}};
        const auto output =
            models_.prefill->prediction(platform::coreml::MLDictionaryFeatureProvider(inputs), *mlState_);
        const auto outputs = stateOutputs(*output, "prefill");
        if (outputs.has("new_position"))
            position_ = outputs.scalar("new_position");
        else
            position_ += static_cast<float>(n);
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const std::vector<float> &sequence,
                                                                const std::vector<float> &noise) {
    std::lock_guard lock(mutex_);
    PocketTtsSynthesizer::validateKVCacheCapacity(positionIndex(position_), 1);
    stateRequireValues(sequence, stateLatentWidth, "PocketTTS sequence");
    stateRequireValues(noise, stateLatentWidth, "PocketTTS noise");
    auto sequenceArray = stateFloatArray({1, 1, PocketTtsConstants::latentDim});
    std::copy_n(sequence.begin(), stateLatentWidth, sequenceArray->dataPointer<float>());
    auto latentInit = stateFloatArray({1, PocketTtsConstants::latentDim});
    std::copy_n(noise.begin(), stateLatentWidth, latentInit->dataPointer<float>());
    const std::map<std::string, std::shared_ptr<MLMultiArray>> inputs{
        {"sequence", sequenceArray}, {"latent_init", latentInit}, {"position", stateScalar(position_)}};
    const auto output =
        models_.generate->prediction(platform::coreml::MLDictionaryFeatureProvider(inputs), *mlState_);

    const auto outputs = stateOutputs(*output, "generate");
    // Both are found before either is read, so a missing one is named whichever else is wrong.
    if (!outputs.has("latent_final"))
        throw StateError::missingOutput("latent_final");
    if (!outputs.has("is_eos"))
        throw StateError::missingOutput("is_eos");
    Frame frame{outputs.floats("latent_final", static_cast<int64_t>(stateLatentWidth)), outputs.scalar("is_eos")};
    position_ += 1;
    return frame;
}

int64_t PocketTtsStateEngine::voiceRows(const PocketTtsVoiceCacheSnapshot &voice, int layers) {
    if (voice.layers.size() != static_cast<std::size_t>(layers))
        throw PocketTTSError::processingFailed("voice snapshot layer count " +
                                               std::to_string(voice.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    const int64_t seqLen = voice.cacheSeqLen;
    if (seqLen > PocketTtsConstants::kvCacheMaxLen)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                               " exceeds capacity 512");
    // A negative length cannot describe any cache; it would otherwise pass as "fits".
    if (seqLen < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                               " is negative");
    const auto half = static_cast<std::size_t>(seqLen * stateRowWidth);
    for (std::size_t i = 0; i < voice.layers.size(); ++i)
        if (voice.layers[i].cache.size() != 2 * half)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(voice.layers[i].cache.size()) +
                                                   " floats, expected " + std::to_string(2 * half));
    return seqLen;
}

float PocketTtsStateEngine::voicePosition(const PocketTtsVoiceCacheSnapshot &voice) {
    return voice.layers.empty() ? 0.0f : static_cast<float>(voice.layers.front().offset);
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot &from,
                                                                      int layers) {
    const auto half = static_cast<std::size_t>(voiceRows(from, layers) * stateRowWidth);
    Fp16Snapshot snapshot;
    snapshot.kBuffers.reserve(from.layers.size());
    snapshot.vBuffers.reserve(from.layers.size());
    for (const auto &layer : from.layers) {
        std::vector<uint16_t> keys(static_cast<std::size_t>(bufferElements), 0);
        std::vector<uint16_t> values(static_cast<std::size_t>(bufferElements), 0);
        platform::coreml::floatToHalf(layer.cache.data(), keys.data(), half);
        platform::coreml::floatToHalf(layer.cache.data() + half, values.data(), half);
        snapshot.kBuffers.push_back(std::move(keys));
        snapshot.vBuffers.push_back(std::move(values));
    }
    snapshot.position = voicePosition(from);
    return snapshot;
}

void PocketTtsStateEngine::resetToVoice(const PocketTtsVoiceCacheSnapshot &voice) {
    std::lock_guard lock(mutex_);
    const auto half = static_cast<std::size_t>(voiceRows(voice, layers_) * stateRowWidth);
    for (int i = 0; i < layers_; ++i) {
        const std::span<const float> cache(voice.layers[static_cast<std::size_t>(i)].cache);
        writeStateHalves(cache.first(half), stateKeyName(i));
        writeStateHalves(cache.subspan(half), stateValueName(i));
    }
    position_ = voicePosition(voice);
}

void PocketTtsStateEngine::validateBuffer(const MLMultiArray &array, const std::string &name,
                                          int64_t expectedCount) {
    if (array.dataType() != MLMultiArrayDataType::Float16)
        throw StateError::unsupportedStateLayout(name);
    if (array.count() != expectedCount)
        throw StateError::stateBufferMismatch(name, expectedCount, array.count());
}

bool PocketTtsStateEngine::isContiguous(const std::vector<int64_t> &shape,
                                        const std::vector<int64_t> &strides) {
    if (shape.size() != strides.size())
        return false;
    int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        if (strides[d] != expected)
            return false;
        expected *= shape[d];
    }
    return true;
}

void PocketTtsStateEngine::stridedVisit(const std::vector<int64_t> &shape,
                                        const std::vector<int64_t> &strides,
                                        const std::function<void(int64_t logical, int64_t offset)> &visitor) {
    const std::size_t rank = shape.size();
    if (rank == 0 || strides.size() != rank)
        return;
    for (const auto extent : shape)
        if (extent <= 0)
            return;
    std::vector<int64_t> index(rank, 0);
    int64_t offset = 0;
    for (int64_t logical = 0;; ++logical) {
        visitor(logical, offset);
        std::size_t d = rank;
        while (d-- > 0) {
            if (++index[d] < shape[d]) {
                offset += strides[d];
                break;
            }
            offset -= (shape[d] - 1) * strides[d];
            index[d] = 0;
            if (d == 0)
                return;
        }
    }
}

void PocketTtsStateEngine::writeWords(MLMultiArray &array, std::span<const uint16_t> words,
                                      const std::string &name) {
    validateBuffer(array, name, static_cast<int64_t>(words.size()));
    uint16_t *storage = array.dataPointer<uint16_t>();
    if (isContiguous(array.shape(), array.strides())) {
        std::memcpy(storage, words.data(), words.size_bytes());
        return;
    }
    stateRequireFourDimensions(array, name);
    stridedVisit(array.shape(), array.strides(), [&](int64_t logical, int64_t offset) {
        storage[offset] = words[static_cast<std::size_t>(logical)];
    });
}

std::vector<uint16_t> PocketTtsStateEngine::readWords(const MLMultiArray &array, const std::string &name) {
    validateBuffer(array, name, array.count());
    const uint16_t *storage = array.dataPointer<uint16_t>();
    std::vector<uint16_t> words(static_cast<std::size_t>(array.count()));
    if (isContiguous(array.shape(), array.strides())) {
        std::memcpy(words.data(), storage, words.size() * sizeof(uint16_t));
        return words;
    }
    stateRequireFourDimensions(array, name);
    stridedVisit(array.shape(), array.strides(), [&](int64_t logical, int64_t offset) {
        words[static_cast<std::size_t>(logical)] = storage[offset];
    });
    return words;
}

std::vector<float> PocketTtsStateEngine::readFloats(const MLMultiArray &array, int64_t count) {
    const int64_t n = std::min(count, array.count());
    std::vector<float> values(static_cast<std::size_t>(std::max<int64_t>(n, 0)));
    if (array.dataType() != MLMultiArrayDataType::Float32 || !array.isContiguous()) {
        // Element by element through the strides, converting half precision (or any other type).
        for (int64_t i = 0; i < n; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
        return values;
    }
    if (!values.empty())
        std::memcpy(values.data(), array.dataPointer<float>(), values.size() * sizeof(float));
    return values;
}

void PocketTtsStateEngine::writeStateHalves(std::span<const float> values, const std::string &name) {
    mlState_->withMultiArray(name, [&](MLMultiArray &array) {
        validateBuffer(array, name, bufferElements);
        if (!isContiguous(array.shape(), array.strides())) {
            std::vector<uint16_t> words(static_cast<std::size_t>(bufferElements), 0);
            platform::coreml::floatToHalf(values.data(), words.data(), values.size());
            writeWords(array, words, name);
            return;
        }
        uint16_t *storage = array.dataPointer<uint16_t>();
        platform::coreml::floatToHalf(values.data(), storage, values.size());
        std::memset(storage + values.size(), 0,
                    (static_cast<std::size_t>(bufferElements) - values.size()) * sizeof(uint16_t));
    });
}

void PocketTtsStateEngine::writeStateBuffer(std::span<const uint16_t> words, const std::string &name) {
    mlState_->withMultiArray(name, [&](MLMultiArray &array) { writeWords(array, words, name); });
}

std::vector<uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string &name) {
    std::vector<uint16_t> words;
    mlState_->withMultiArray(name, [&](MLMultiArray &array) { words = readWords(array, name); });
    return words;
}

} // namespace DuzezorEduzu
