#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"

#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerState.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"
#include "platform/sys/SecureRandom.h"

#include <chrono>
#include <cstdio>

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {

const AppLogger &synthesizerLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

std::string synthesizerTwoDecimals(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// What one streaming request owns: its chunks, the models, and the Mimi state and noise generator
// that carry over from chunk to chunk. Only the generation thread touches it.
struct StreamingGenerator {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    std::shared_ptr<platform::coreml::MLModel> condModel;
    std::shared_ptr<platform::coreml::MLModel> condPrefillModel;
    bool useCondPrefill = false;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    FrameLoopModels loop;
    MimiState mimiState;
    SeededRNG rng{0};
    int chunkCount = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    void generate(PocketTtsFrameChannel &channel, std::stop_token stop) {
        try {
            for (int i = 0; i < chunkCount; ++i) {
                generateChunk(i, channel, stop);
                if (stop.stop_requested())
                    break;
            }
            channel.finish();
        } catch (...) {
            channel.finish(std::current_exception());
        }
    }

    void generateChunk(int i, PocketTtsFrameChannel &channel, std::stop_token stop) {
        const auto &chunk = chunks[static_cast<std::size_t>(i)];
        const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
        const std::string number = std::to_string(i + 1);
        synthesizerLogger().info("Stream chunk " + number + "/" + std::to_string(chunkCount) + ": '" +
                                 normalized.text + "'");
        std::vector<int> ids;
        if (!normalized.text.empty())
            ids = constants->tokenizer.encode(normalized.text);
        const auto embeddings = embedTokens(ids, *constants);
        auto state = prefillKVCache(voiceData, embeddings, constants->bosBeforeVoice, *condModel, condLayerKeys,
                                    *condPrefillModel, condPrefillLayerKeys, useCondPrefill);
        const auto limits = frameLoopLimits(kvCachePosition(state), chunk.text, normalized.framesAfterEos);
        const auto outcome = runFrameLoop(
            state, firstSequence(loop.flowlmLayerKeys, *constants), limits, loop, mimiState, rng, stop,
            [&](int step) { synthesizerLogger().info("Stream chunk " + number + " EOS at step " + std::to_string(step)); },
            [&](std::vector<float> samples, int step) {
                channel.yield({std::move(samples), step, i, chunkCount, std::nullopt});
            });
        checkChunkEnd(limits, outcome);
    }
};

} // namespace

PocketTtsModelStore &requireModelStore(const StorePtr &store) {
    if (!store)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *store;
}

PocketTtsFrameStream synthesizeStreaming(const StorePtr &store, const std::string &text,
                                         const std::string &voice, float temperature,
                                         std::optional<uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language, std::stop_token stop) {
    const auto voiceData = requireModelStore(store).voiceData(voice, stop);
    return synthesizeStreaming(store, text, *voiceData, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsFrameStream synthesizeStreaming(const StorePtr &store, const std::string &text,
                                         const PocketTtsVoiceData &voiceData, float temperature,
                                         std::optional<uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language) {
    auto &models = requireModelStore(store);
    requireTemperature(temperature);
    synthesizerLogger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    const int voicePosition = voiceCachePosition(voiceData);
    const int budget = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);
    if (models.placement() == PocketTtsModelPlacement::aneState) {
        // One stateful session speaks the whole text as one piece.
        auto session = makeStateSession(store, voiceData, temperature, seed, language, budget);
        auto frames = session->frames();
        session->enqueue(text);
        session->finish();
        return frames;
    }

    auto generator = std::make_shared<StreamingGenerator>();
    generator->constants = models.constants();
    generator->chunks = chunkTextWithMetadata(text, generator->constants->tokenizer, budget,
                                              std::min(budget, PocketTtsConstants::preferredTokensPerChunk),
                                              voicePosition, language);
    generator->condModel = models.condStep();
    const bool hasPrefillModel = models.hasCondPrefill();
    generator->loop.stepModel = models.flowlmStep();
    generator->loop.flowModel = models.flowDecoder();
    generator->loop.mimiModel = models.mimiDecoder();
    generator->condLayerKeys = models.condStepLayerKeys();
    generator->condPrefillLayerKeys = models.condPrefillStepLayerKeys();
    generator->useCondPrefill = hasPrefillModel && generator->condPrefillLayerKeys.has_value();
    generator->condPrefillModel = generator->useCondPrefill ? models.condPrefill() : generator->condModel;
    generator->loop.flowlmLayerKeys = models.flowLMStepLayerKeys();
    generator->loop.mimiKeys = models.mimiDecoderKeys();
    const auto root = models.repoDir();
    generator->mimiState = loadMimiInitialState(root, generator->loop.mimiKeys);
    generator->loop.bosEmb = createBosEmbedding(generator->constants->bosEmbedding);
    generator->loop.temperature = temperature;
    generator->rng = SeededRNG(seed ? *seed : platform::sys::secureRandomUInt64());
    generator->voiceData = voiceData;
    generator->chunkCount = static_cast<int>(generator->chunks.size());
    generator->language = language;

    auto channel = std::make_shared<PocketTtsFrameChannel>();
    return PocketTtsFrameStream(channel, [generator, channel](std::stop_token stop) {
        generator->generate(*channel, stop);
    });
}

SynthesisResult synthesize(const StorePtr &store, const std::string &text, const std::string &voice,
                           float temperature, std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop) {
    const auto voiceData = requireModelStore(store).voiceData(voice, stop);
    return synthesize(store, text, *voiceData, temperature, seed, deEss, maxTokensPerChunk, language, stop);
}

SynthesisResult synthesize(const StorePtr &store, const std::string &text,
                           const PocketTtsVoiceData &voiceData, float temperature,
                           std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop) {
    synthesizerLogger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    SynthesisResult result;
    {
        if (stop.stop_requested())
            throw CancellationError();
        auto stream = synthesizeStreaming(store, text, voiceData, temperature, seed, maxTokensPerChunk, language);
        // The caller's stop ends generation before its next model step; the stream then ends normally.
        std::stop_callback stopGeneration(stop, [&stream] { stream.cancel(); });
        while (auto frame = stream.next()) {
            result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
            ++result.frameCount;
        }
    }
    if (stop.stop_requested())
        throw CancellationError();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    synthesizerLogger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                             synthesizerTwoDecimals(elapsed) + "s");
    constexpr float sampleRate = PocketTtsConstants::audioSampleRate;
    if (deEss)
        AudioPostProcessor::applyTtsPostProcessing(result.samples, sampleRate, -3.0f, false);
    result.audio = AudioWAV::data(result.samples, sampleRate, true);
    synthesizerLogger().info("Audio duration: " +
                             synthesizerTwoDecimals(static_cast<double>(result.samples.size()) / 24000.0) + "s");
    return result;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
