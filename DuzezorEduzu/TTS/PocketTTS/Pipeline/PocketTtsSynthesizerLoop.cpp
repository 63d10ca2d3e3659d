#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const AppLogger &loopPipelineLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

MultiArrayPtr loopFloatArray(std::vector<int64_t> shape, const std::vector<float> &values, const char *what) {
    constexpr std::size_t width = PocketTtsConstants::latentDim;
    if (values.size() < width)
        throw PocketTTSError::processingFailed(std::string(what) + " has " + std::to_string(values.size()) +
                                               " values, expected 32");
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
    std::copy_n(values.begin(), width, array->dataPointer<float>());
    return array;
}

} // namespace

std::vector<std::vector<float>> embedTokens(const std::vector<int> &ids, const PocketTtsConstantsBundle &constants) {
    constexpr std::size_t width = PocketTtsConstants::embeddingDim;
    const auto rows = static_cast<int64_t>(constants.textEmbedTable.size() / width);
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(ids.size());
    for (const int id : ids) {
        int64_t row = id;
        if (id < 0 || id >= rows) {
            loopPipelineLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " +
                                         std::to_string(rows) + "), clamping");
            row = std::min<int64_t>(std::max<int64_t>(id, 0), rows - 1);
        }
        // The constants loader guarantees a row; an empty table gives zero rows instead of a bad read.
        if (row < 0) {
            embeddings.emplace_back(width, 0.0f);
            continue;
        }
        const auto begin = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * width);
        embeddings.emplace_back(begin, begin + width);
    }
    return embeddings;
}

int estimateMaxFrames(std::string_view text) {
    int64_t words = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            ++words;
        start = end + 1;
    }
    return static_cast<int>((static_cast<double>(words) + 2.0) * 12.5);
}

MultiArrayPtr createSequenceFromLatent(const std::vector<float> &latent) {
    return loopFloatArray({1, 1, PocketTtsConstants::latentDim}, latent, "PocketTTS latent");
}

MultiArrayPtr createNaNSequence() {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, PocketTtsConstants::latentDim},
                                                MLMultiArrayDataType::Float32);
    std::fill_n(array->dataPointer<float>(), PocketTtsConstants::latentDim, std::bit_cast<float>(uint32_t{0x7FC00000}));
    return array;
}

MultiArrayPtr createBosEmbedding(const std::vector<float> &values) {
    return loopFloatArray({1, PocketTtsConstants::latentDim}, values, "PocketTTS BOS embedding");
}

MultiArrayPtr firstSequence(const PocketTtsLayerKeys &flowlmLayerKeys, const PocketTtsConstantsBundle &constants) {
    if (flowlmLayerKeys.vCacheKeys)
        return createSequenceFromLatent(constants.bosEmbedding);
    return createNaNSequence();
}

FrameLoopLimits frameLoopLimits(int position, std::string_view chunkText, int framesAfterEos) {
    // Both count cache positions: outside the cache the room left and the tail overflow an int.
    const platform::sys::NumberCheck check("PocketTTS frame loop", [](const std::string &message) {
        throw PocketTTSError::processingFailed(message);
    });
    check.inRange(position, 0, PocketTtsConstants::kvCacheMaxLen, "position");
    check.inRange(framesAfterEos, 0, PocketTtsConstants::kvCacheMaxLen, "framesAfterEos");
    FrameLoopLimits limits;
    limits.position = position;
    limits.estimate = estimateMaxFrames(chunkText);
    const int remaining = PocketTtsConstants::kvCacheMaxLen - position;
    limits.maxFrames = std::min(std::max(remaining, 0), limits.estimate);
    limits.tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    return limits;
}

FrameLoopOutcome runFrameLoop(KVCacheState &state, MultiArrayPtr sequence, const FrameLoopLimits &limits,
                              const FrameLoopModels &models, MimiState &mimiState, SeededRNG &rng,
                              std::stop_token stop, const std::function<void(int step)> &onEos,
                              const std::function<void(std::vector<float> samples, int step)> &onFrame) {
    FrameLoopOutcome outcome;
    for (int step = 0; step < limits.maxFrames; ++step) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            return outcome;
        }
        auto result = runFlowLMStep(sequence, models.bosEmb, state, *models.stepModel, models.flowlmLayerKeys);
        // Strictly above the threshold; a NaN compares false and never ends speech.
        if (!outcome.eosStep && result.eosLogit > PocketTtsConstants::eosThreshold) {
            outcome.eosStep = step;
            onEos(step);
        }
        if (outcome.eosStep && step >= *outcome.eosStep + limits.tail)
            return outcome;
        auto latent = flowDecode(*result.transformerOut, models.temperature, *models.flowModel, rng);
        auto samples = runMimiDecoder(latent, mimiState, *models.mimiModel, models.mimiKeys);
        onFrame(std::move(samples), step);
        sequence = createSequenceFromLatent(latent);
    }
    outcome.cancelled = stop.stop_requested();
    return outcome;
}

void checkChunkEnd(const FrameLoopLimits &limits, const FrameLoopOutcome &outcome) {
    if (outcome.cancelled)
        return;
    const int remaining = PocketTtsConstants::kvCacheMaxLen - limits.position;
    if (remaining >= 0 && limits.estimate < remaining)
        return; // the estimate, not the cache, was the limit
    if (outcome.eosStep && limits.maxFrames >= *outcome.eosStep + limits.tail)
        return;
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(limits.position) + ", capacity 512");
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
