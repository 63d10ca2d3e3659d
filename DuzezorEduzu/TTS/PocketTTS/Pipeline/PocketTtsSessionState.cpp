// The stateful side of PocketTtsSession: the cache lives in the state of the multifunction model, so a
// chunk writes the voice back into it, prefills its text and then makes one "generate" call per frame.
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"

namespace DuzezorEduzu {

std::shared_ptr<PocketTtsSession> PocketTtsSession::make(StateSetup setup) {
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
    auto &s = *session;
    s.stateful_ = true;
    if (!setup.constants)
        throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    if (!setup.mimiModel)
        throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder model not loaded");
    s.voiceCachePosition_ = setup.voiceData ? PocketTtsSynthesizer::voiceCachePosition(*setup.voiceData) : 0;
    s.maxTokensPerChunk_ =
        PocketTtsSynthesizer::effectiveMaxTokensPerChunk(setup.maxTokensPerChunk, s.voiceCachePosition_);
    PocketTtsSynthesizer::requireRoomForSpeech(s.voiceCachePosition_);
    s.mimiState_ = std::move(setup.mimiState);
    s.constants_ = std::move(setup.constants);
    s.mimiModel_ = std::move(setup.mimiModel);
    s.mimiKeys_ = std::move(setup.mimiKeys);
    s.bosEmb_ = std::move(setup.bosEmb);
    s.temperature_ = setup.temperature;
    s.language_ = setup.language;
    s.rng_ = SeededRNG(setup.seed);
    s.stateModels_ = std::move(setup.stateModels);
    s.stateVoiceData_ = std::move(setup.voiceData);
    s.prepareNextChunk();
    return session;
}

std::shared_ptr<PocketTtsStateEngine> PocketTtsSession::stateEngine() {
    if (stateEngineRef_)
        return stateEngineRef_;
    if (!stateModels_)
        throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngineRef_ = std::make_shared<PocketTtsStateEngine>(*stateModels_, transformerLayers(language_));
    return stateEngineRef_;
}

void PocketTtsSession::writeStateVoice(PocketTtsStateEngine &engine) {
    if (!stateVoiceData_)
        throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    if (stateVoiceData_->cacheSnapshot) {
        // A voice file's caches go straight into the state, every chunk.
        engine.resetToVoice(*stateVoiceData_->cacheSnapshot);
        if (!stateVoiceWritten_)
            logStateVoiceReady(engine.position());
        stateVoiceWritten_ = true;
        return;
    }
    engine.reset(promptVoiceSnapshot(engine));
}

void PocketTtsSession::logStateVoiceReady(float position) {
    logger().info("Session state voice snapshot ready at position " +
                  std::to_string(PocketTtsStateEngine::positionIndex(position)));
}

const PocketTtsStateEngine::Fp16Snapshot &
PocketTtsSession::promptVoiceSnapshot(PocketTtsStateEngine &engine) {
    if (stateVoiceSnapshotRef_)
        return *stateVoiceSnapshotRef_;
    const auto &voice = *stateVoiceData_;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        const auto &bos = constants_->bosBeforeVoice;
        if (!bos)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice "
                "constant. Re-download the language pack (DuzezorEduzu fix).");
        constexpr std::size_t width = PocketTtsConstants::embeddingDim;
        if (bos->size() != width)
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                   " floats, expected 1024");
        // A short prompt is refused before the state is zeroed or any model runs.
        const auto promptValues = static_cast<std::size_t>(voice.promptLength) * width;
        if (voice.audioPrompt.size() < promptValues)
            throw PocketTTSError::processingFailed(
                "PocketTTS audio prompt has " + std::to_string(voice.audioPrompt.size()) +
                " floats, expected at least " + std::to_string(promptValues));
        std::vector<float> flat;
        flat.reserve(width + promptValues);
        flat.insert(flat.end(), bos->begin(), bos->end());
        flat.insert(flat.end(), voice.audioPrompt.begin(),
                    voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        snapshot = engine.captureSnapshot();
    }
    stateVoiceSnapshotRef_ = std::move(snapshot);
    logStateVoiceReady(stateVoiceSnapshotRef_->position);
    return *stateVoiceSnapshotRef_;
}

void PocketTtsSession::prepareStateVoice() {
    if (stateHoldsVoice_)
        return;
    try {
        writeStateVoice(*stateEngine());
        stateHoldsVoice_ = true;
    } catch (...) {
        // Not the session's failure yet: the first chunk makes the same steps and reports it.
    }
}

void PocketTtsSession::generateChunkStateful(const std::string &text, bool isMidSentence, int chunkIndex,
                                             int chunkCount, int utteranceIndex, std::stop_token stop) {
    const auto engine = stateEngine();
    const auto normalized = PocketTtsSynthesizer::normalizeText(text, isMidSentence, language_);
    const std::string label = "Session chunk " + std::to_string(chunkIndex) + " (state)";
    logger().info(label + ": '" + normalized.text + "'");
    std::vector<int> ids;
    if (!normalized.text.empty())
        ids = constants_->tokenizer.encode(normalized.text);
    std::vector<float> flat;
    flat.reserve(ids.size() * PocketTtsConstants::embeddingDim);
    for (const auto &row : PocketTtsSynthesizer::embedTokens(ids, *constants_))
        flat.insert(flat.end(), row.begin(), row.end());

    // Every chunk starts from the voice alone.
    if (!stateHoldsVoice_)
        writeStateVoice(*engine);
    stateHoldsVoice_ = false;
    engine->prefill(flat, static_cast<int>(ids.size()));
    const int position = PocketTtsStateEngine::positionIndex(engine->position());
    logger().info("State KV prefilled to position " + std::to_string(position));

    const auto limits = PocketTtsSynthesizer::frameLoopLimits(position, text, normalized.framesAfterEos);
    PocketTtsSynthesizer::FrameLoopOutcome outcome;
    std::vector<float> sequence = constants_->bosEmbedding;
    for (int step = 0; step < limits.maxFrames; ++step) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            break;
        }
        const auto noise = PocketTtsSynthesizer::flowNoise(temperature_, rng_);
        auto frame = engine->generateFrame(sequence, std::vector<float>(noise.begin(), noise.end()));
        // Strictly above the threshold; a NaN compares false and never ends speech.
        if (!outcome.eosStep && frame.eosLogit > PocketTtsConstants::eosThreshold) {
            outcome.eosStep = step;
            logger().info(label + " EOS at step " + std::to_string(step));
        }
        if (outcome.eosStep && step >= *outcome.eosStep + limits.tail)
            break;
        auto samples = PocketTtsSynthesizer::runMimiDecoder(frame.latent, mimiState_, *mimiModel_, mimiKeys_);
        frameChannel_->yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        sequence = std::move(frame.latent);
    }
    if (!outcome.cancelled)
        outcome.cancelled = stop.stop_requested();
    PocketTtsSynthesizer::checkChunkEnd(limits, outcome);
}

} // namespace DuzezorEduzu
