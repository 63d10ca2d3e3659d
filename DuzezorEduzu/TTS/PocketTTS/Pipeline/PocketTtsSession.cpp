#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <stdexcept>

namespace DuzezorEduzu {

const AppLogger &PocketTtsSession::logger() {
    static const AppLogger sessionLogger("PocketTtsSession");
    return sessionLogger;
}

std::shared_ptr<PocketTtsSession> PocketTtsSession::make(KVCacheSetup setup) {
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession());
    auto &s = *session;
    // The voice's room in the cache, read from the first layer.
    const auto &positions = setup.voiceKVSnapshot.positions;
    if (positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    s.voiceCachePosition_ = PocketTtsSynthesizer::kvPositionCounter(*positions.front());
    s.maxTokensPerChunk_ =
        PocketTtsSynthesizer::effectiveMaxTokensPerChunk(setup.maxTokensPerChunk, s.voiceCachePosition_);
    PocketTtsSynthesizer::requireRoomForSpeech(s.voiceCachePosition_);
    s.voiceKVSnapshot_ = std::move(setup.voiceKVSnapshot);
    s.mimiState_ = std::move(setup.mimiState);
    s.constants_ = std::move(setup.constants);
    s.condModel_ = std::move(setup.condModel);
    s.condPrefillModel_ = std::move(setup.condPrefillModel);
    s.useCondPrefill_ = setup.useCondPrefill;
    s.stepModel_ = std::move(setup.stepModel);
    s.flowModel_ = std::move(setup.flowModel);
    s.mimiModel_ = std::move(setup.mimiModel);
    s.condLayerKeys_ = std::move(setup.condLayerKeys);
    s.condPrefillLayerKeys_ = std::move(setup.condPrefillLayerKeys);
    s.flowlmLayerKeys_ = std::move(setup.flowlmLayerKeys);
    s.mimiKeys_ = std::move(setup.mimiKeys);
    s.bosEmb_ = std::move(setup.bosEmb);
    s.temperature_ = setup.temperature;
    s.language_ = setup.language;
    s.rng_ = SeededRNG(setup.seed);
    if (!s.constants_)
        throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    s.prepareNextChunk();
    return session;
}

PocketTtsSession::~PocketTtsSession() {
    // The generation thread holds the session while it runs, so the last owner may be that thread.
    if (generationThread_.joinable()) {
        if (generationThread_.get_id() == std::this_thread::get_id())
            generationThread_.detach();
        else
            generationThread_.join();
    }
    frameChannel_->abandon();
}

PocketTtsFrameStream PocketTtsSession::frames() {
    std::lock_guard lock(mutex_);
    if (framesTaken_)
        throw std::logic_error("PocketTtsSession frames have one consumer and were already handed out");
    framesTaken_ = true;
    // A stream handed out of a call that drops its own reference still keeps the session going.
    return PocketTtsFrameStream(frameChannel_, shared_from_this());
}

void PocketTtsSession::enqueue(const std::string &text) {
    textChannel_.push(text);
}

void PocketTtsSession::finish() {
    textChannel_.close();
    endIfNeverStarted();
}

void PocketTtsSession::endIfNeverStarted() {
    std::lock_guard lock(mutex_);
    if (started_)
        return;
    // No generation will ever end the frames: they end here, and a later start() has nothing to do.
    started_ = true;
    frameChannel_->finish(std::make_exception_ptr(
        PocketTTSError::processingFailed("PocketTTS session ended before it was started")));
}

void PocketTtsSession::stopGeneration() {
    stopSource_.request_stop();
    textChannel_.close();
}

void PocketTtsSession::cancel() {
    stopGeneration();
    endIfNeverStarted();
    std::lock_guard lock(mutex_);
    if (generationThread_.joinable() && generationThread_.get_id() != std::this_thread::get_id())
        generationThread_.join();
}

void PocketTtsSession::start() {
    std::lock_guard lock(mutex_);
    // One generation thread per session: a second start (running or ended) changes nothing.
    if (started_) {
        logger().warning("PocketTtsSession start() called again; the session is already started");
        return;
    }
    started_ = true;
    std::weak_ptr<PocketTtsSession> weak = weak_from_this();
    // However the frame stream ends, text input ends with it.
    frameChannel_->setOnTermination([weak] {
        if (auto session = weak.lock())
            session->stopGeneration();
    });
    generationThread_ = std::thread([weak, stop = stopSource_.get_token()] {
        if (auto session = weak.lock())
            session->generateLoop(stop);
    });
}

void PocketTtsSession::prepareNextChunk() {
    if (stateful_)
        prepareStateVoice();
    else if (!preparedVoiceCopy_ && voiceKVSnapshot_)
        preparedVoiceCopy_ = PocketTtsSynthesizer::cloneKVCacheState(*voiceKVSnapshot_);
}

void PocketTtsSession::generateLoop(std::stop_token stop) {
    int utteranceIndex = 0;
    try {
        while (true) {
            if (!stop.stop_requested())
                prepareNextChunk();
            auto piece = textChannel_.pop(stop);
            if (!piece || stop.stop_requested())
                break;
            const auto trimmed = UnicodeUtf8::trimmedWhiteSpace(*piece);
            if (trimmed.empty())
                continue;
            const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(
                trimmed, constants_->tokenizer, maxTokensPerChunk_,
                std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk),
                voiceCachePosition_, language_);
            const int count = static_cast<int>(chunks.size());
            logger().info("Session enqueued '" + trimmed + "', " + std::to_string(count) + " chunk(s)");
            for (int i = 0; i < count; ++i) {
                if (stop.stop_requested())
                    break;
                const auto &chunk = chunks[static_cast<std::size_t>(i)];
                generateChunk(chunk.text, chunk.isMidSentence, i, count, utteranceIndex, stop);
            }
            ++utteranceIndex;
        }
    } catch (...) {
        frameChannel_->finish(std::current_exception());
        return;
    }
    frameChannel_->finish();
}

void PocketTtsSession::generateChunk(const std::string &text, bool isMidSentence, int chunkIndex,
                                     int chunkCount, int utteranceIndex, std::stop_token stop) {
    if (stateful_) {
        generateChunkStateful(text, isMidSentence, chunkIndex, chunkCount, utteranceIndex, stop);
        return;
    }
    if (!condModel_ || !stepModel_ || !flowModel_ || !condLayerKeys_ || !flowlmLayerKeys_ ||
        !voiceKVSnapshot_)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto normalized = PocketTtsSynthesizer::normalizeText(text, isMidSentence, language_);
    const std::string label = "Session chunk " + std::to_string(chunkIndex);
    logger().info(label + ": '" + normalized.text + "'");
    std::vector<int> ids;
    if (!normalized.text.empty())
        ids = constants_->tokenizer.encode(normalized.text);
    const auto embeddings = PocketTtsSynthesizer::embedTokens(ids, *constants_);

    // Every chunk starts from its own copy of the voice alone; earlier text is not in the cache.
    auto state = preparedVoiceCopy_ ? std::move(*preparedVoiceCopy_)
                                    : PocketTtsSynthesizer::cloneKVCacheState(*voiceKVSnapshot_);
    preparedVoiceCopy_.reset();
    prefillText(embeddings, state);

    const auto limits = PocketTtsSynthesizer::frameLoopLimits(PocketTtsSynthesizer::kvCachePosition(state),
                                                              text, normalized.framesAfterEos);
    PocketTtsSynthesizer::FrameLoopModels models{stepModel_, flowModel_, mimiModel_,  *flowlmLayerKeys_,
                                                 mimiKeys_,  bosEmb_,    temperature_};
    const auto outcome = PocketTtsSynthesizer::runFrameLoop(
        state, PocketTtsSynthesizer::firstSequence(*flowlmLayerKeys_, *constants_), limits, models,
        mimiState_, rng_, stop,
        [&](int step) { logger().info(label + " EOS at step " + std::to_string(step)); },
        [&](std::vector<float> samples, int step) {
            frameChannel_->yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        });
    PocketTtsSynthesizer::checkChunkEnd(limits, outcome);
}

void PocketTtsSession::prefillText(const std::vector<std::vector<float>> &embeddings,
                                   PocketTtsSynthesizer::KVCacheState &state) {
    if (embeddings.empty())
        return;
    if (useCondPrefill_ && condPrefillLayerKeys_) {
        std::vector<float> flat;
        flat.reserve(embeddings.size() * PocketTtsConstants::embeddingDim);
        for (const auto &row : embeddings)
            flat.insert(flat.end(), row.begin(), row.end());
        const auto &model = condPrefillModel_ ? *condPrefillModel_ : *condModel_;
        PocketTtsSynthesizer::runCondPrefill(flat, static_cast<int>(embeddings.size()), state, model,
                                             *condPrefillLayerKeys_);
        return;
    }
    for (const auto &row : embeddings)
        PocketTtsSynthesizer::runCondStep(row, state, *condModel_, *condLayerKeys_);
}

} // namespace DuzezorEduzu
