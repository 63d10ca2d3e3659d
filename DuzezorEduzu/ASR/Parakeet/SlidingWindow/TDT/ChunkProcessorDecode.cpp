#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

namespace {
constexpr std::int64_t decodeFrameSamples = 1280;
} // namespace

std::optional<ChunkProcessor::ChunkWindow>
ChunkProcessor::chunkWindow(std::int64_t start, std::int64_t index, const ChunkStartDecision &decision,
                            const ChunkLayout &layout, std::int64_t speechEnd, bool trimToSpeechEnd) const {
    // A start before the recording would read before it; one at or past its end holds no chunk.
    if (start < 0)
        chunkInputCheck().refuse("start", platform::sys::numberText(start), "at least 0");
    if (start >= totalSamples)
        return std::nullopt;
    speechEnd = std::clamp<std::int64_t>(speechEnd, 0, totalSamples);
    ChunkWindow window;
    std::int64_t prefix =
        index > 0 && decision.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;
    if (trimToSpeechEnd) {
        // The last chunk fills its window with whole frames from before its start.
        const std::int64_t core = std::max(layout.chunkSamples - prefix, decodeFrameSamples);
        const std::int64_t rest = std::min(totalSamples, speechEnd) - start;
        if (start + core >= totalSamples && start > 0 && rest > 0) {
            const std::int64_t room = (layout.chunkSamples - rest) / decodeFrameSamples;
            if (room >= 1)
                prefix = std::max(prefix, std::min(room * decodeFrameSamples,
                                                   start / decodeFrameSamples * decodeFrameSamples));
        }
    }
    window.prefix = prefix;
    window.coreEnd = start + std::max(layout.chunkSamples - prefix, decodeFrameSamples);
    window.chunkEnd = std::min(window.coreEnd, totalSamples);
    if (start >= window.chunkEnd)
        return std::nullopt;
    window.readEnd = trimToSpeechEnd && window.coreEnd >= totalSamples && window.chunkEnd >= speechEnd
                         ? speechEnd
                         : window.chunkEnd;
    if (start >= window.readEnd)
        return std::nullopt;
    window.contextSamples = index > 0 && prefix < 1 ? layout.melContextSamples : 0;
    window.readStart = start - std::max(prefix, window.contextSamples);
    window.globalFrameOffset = (prefix >= 1 ? window.readStart : start) / decodeFrameSamples;
    if (prefix >= 1)
        window.emitTokensAfterGlobalFrame = start / decodeFrameSamples;
    window.isLastChunk = window.coreEnd >= totalSamples;
    return window;
}

const platform::sys::NumberCheck &ChunkProcessor::chunkInputCheck() {
    static const platform::sys::NumberCheck check(
        "ChunkProcessor", [](const std::string &message) { throw ASRError::processingFailed(message); });
    return check;
}

std::int64_t ChunkProcessor::checkedModelSamples(std::int64_t maxModelSamples) {
    return chunkInputCheck().inRange<std::int64_t>(maxModelSamples, 1, std::int64_t{1} << 24, "maxModelSamples");
}

void ChunkProcessor::requireWindowTheModelTakes(const AsrManager &worker, std::int64_t maxModelSamples) {
    const auto model = worker.preprocessorModel();
    if (!model)
        return; // the decode names the missing model
    const auto &inputs = model->modelDescription().inputDescriptionsByName;
    const auto audio = inputs.find("audio_signal");
    if (audio == inputs.end())
        return; // so does the prediction
    if (const auto refusal = platform::coreml::inputRefusal(
            audio->second, platform::coreml::MLMultiArrayDataType::Float32, {1, maxModelSamples}))
        chunkInputCheck().refuse("maxModelSamples", platform::sys::numberText(maxModelSamples),
                                 "a window the preprocessor takes (" + *refusal + ")");
}

std::vector<float> ChunkProcessor::readChunkSamples(std::int64_t from, std::int64_t count,
                                                    std::int64_t capacity) const {
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(std::max(count, capacity)));
    samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (samples.empty())
        return samples;
    sampleSource->copySamples(samples.data(), from, count);
    // A disk-backed recording is never checked whole, so every chunk is checked as it is read.
    StreamIntake::requireTakeable(samples);
    return samples;
}

TdtDecoderState ChunkProcessor::freshDecoderState(int decoderLayers) const {
    TdtDecoderState state = modelCalls.makeDecoderState(decoderLayers);
    resetData(*state.hiddenState, 0);
    resetData(*state.cellState, 0);
    state.lastToken.reset();
    state.predictorOutput.reset();
    state.timeJump.reset();
    return state;
}

std::optional<std::vector<ChunkToken>> ChunkProcessor::chunkTokensOf(const InferenceResult &inference) {
    const TdtHypothesis &h = inference.hypothesis;
    std::vector<ChunkToken> tokens;
    if (h.ySequence.empty() || inference.encoderSequenceLength == 0)
        return tokens;
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size())
        return std::nullopt;
    const bool withDurations = h.tokenDurations.size() == h.ySequence.size();
    tokens.reserve(h.ySequence.size());
    for (std::size_t i = 0; i < h.ySequence.size(); ++i)
        tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i],
                          withDurations ? h.tokenDurations[i] : 0});
    return tokens;
}

ChunkProcessor::TaskResult
ChunkProcessor::decodeChunk(AsrManager &worker, std::vector<float> samples, const ChunkWindow &window,
                            int decoderLayers, std::int64_t maxModelSamples, std::optional<Language> language,
                            std::int64_t index, std::size_t workerIndex, std::stop_token stopToken) const {
    checkedModelSamples(maxModelSamples);
    // Checked before the samples are padded to it, not by the model after.
    requireWindowTheModelTakes(worker, maxModelSamples);
    StreamIntake::requireTakeable(samples);
    // An allocation failure here ends this chunk's task; the driver handles it like any chunk error.
    TdtDecoderState state = freshDecoderState(decoderLayers);
    const auto n = static_cast<std::int64_t>(samples.size());
    if (n == 0)
        return {index, {}, workerIndex};
    if (n < maxModelSamples)
        samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    const auto frames = static_cast<int>(
        std::ceil(static_cast<double>(n - window.contextSamples) / static_cast<double>(decodeFrameSamples)));

    DecoderArguments arguments;
    arguments.contextFrameAdjustment = static_cast<int>(window.contextSamples / decodeFrameSamples);
    arguments.isLastChunk = window.isLastChunk;
    arguments.globalFrameOffset = static_cast<int>(window.globalFrameOffset);
    arguments.language = language;
    if (window.emitTokensAfterGlobalFrame) {
        arguments.emitTokensAfterGlobalFrame = static_cast<int>(*window.emitTokensAfterGlobalFrame);
        arguments.initialTimeIndexOverride = 0;
    }
    const InferenceResult inference = modelCalls.inference(worker, samples, static_cast<int>(n), frames,
                                                           state, arguments, std::move(stopToken));
    std::optional<std::vector<ChunkToken>> tokens = chunkTokensOf(inference);
    if (!tokens)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    return {index, std::move(*tokens), workerIndex};
}

} // namespace DuzezorEduzu
