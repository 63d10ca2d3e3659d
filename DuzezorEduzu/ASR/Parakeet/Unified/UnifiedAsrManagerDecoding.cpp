// The offline unified recogniser's transcription: windows, merge, seam clean-up, timings and rescoring.
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedEncoderRun.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedTokenTimings.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    std::lock_guard operation(operationMutex_);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(const platform::audio::PCMBuffer &buffer) {
    const std::vector<float> samples = StreamIntake::convertWhole(buffer);
    return transcribe(std::span<const float>(samples));
}

std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    if (!models_.tokenizer)
        throw ASRError::notLoaded("UnifiedAsrManager", "loadModels()");
    const std::vector<ChunkToken> merged = decodedTokens(samples);
    std::vector<std::int64_t> ids;
    ids.reserve(merged.size());
    for (const auto &token : merged)
        ids.push_back(token.token);
    const std::string text = models_.tokenizer->decode(std::span<const std::int64_t>(ids));
    if (!vocabularyBoosting_)
        return text;
    return rescoredText(text, timingsOf(merged, samples.size()), samples);
}

UnifiedAsrManager::TranscriptionWithTimings
UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
    std::lock_guard operation(operationMutex_);
    if (!models_.tokenizer)
        throw ASRError::notLoaded("UnifiedAsrManager", "loadModels()");
    const std::vector<ChunkToken> merged = decodedTokens(samples);
    std::vector<std::int64_t> ids;
    ids.reserve(merged.size());
    for (const auto &token : merged)
        ids.push_back(token.token);
    std::string text = models_.tokenizer->decode(std::span<const std::int64_t>(ids));
    std::vector<TokenTiming> timings = timingsOf(merged, samples.size());
    if (vocabularyBoosting_)
        text = rescoredText(text, timings, samples);
    return {std::move(text), std::move(timings)};
}

std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const std::vector<ChunkToken> &merged,
                                                      std::size_t sampleCount) const {
    const double sampleRate = static_cast<double>(config_.sampleRate());
    return tokenTimings(merged, static_cast<double>(config_.frameSamples()) / sampleRate,
                        models_.tokenizer->vocabulary(), static_cast<double>(sampleCount) / sampleRate);
}

std::string UnifiedAsrManager::rescoredText(const std::string &text, const std::vector<TokenTiming> &timings,
                                            std::span<const float> samples) const {
    if (!vocabularyBoosting_ || !models_.tokenizer)
        return text;
    const auto output = vocabularyBoosting_->rescore(text, timings, samples);
    return output ? output->text : text;
}

std::vector<ChunkToken> UnifiedAsrManager::decodedTokens(std::span<const float> samples) {
    // One NaN or infinity would spoil every window that holds it; a finite sample far beyond full scale
    // overflows its window's features, and the mel would refuse it in its own name.
    StreamIntake::requireTakeable(samples);
    const auto n = static_cast<std::int64_t>(samples.size());
    // The chunker is built only for its merge helpers; it never transcribes here.
    const ChunkProcessor processor(
        std::make_shared<ArrayAudioSampleSource>(std::vector<float>(samples.begin(), samples.end())), n,
        AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    Vocabulary vocabulary;
    for (const auto &[id, piece] : models_.tokenizer->vocabulary())
        vocabulary.emplace(static_cast<int>(id), piece);
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

    std::vector<ChunkToken> merged;
    const std::int64_t window = layout_.windowSamples();
    for (const std::int64_t start : layout_.chunkStarts(n)) {
        std::vector<ChunkToken> tokens = windowTokens(samples, start, std::min(n, start + window));
        merged = merged.empty() ? std::move(tokens)
                                : processor.mergeChunks(std::move(merged), tokens, spliceSafe, caseVariants);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const ChunkToken &a, const ChunkToken &b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(merged, vocabulary);
}

std::vector<ChunkToken> UnifiedAsrManager::windowTokens(std::span<const float> samples, std::int64_t start,
                                                        std::int64_t end) {
    if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder)
        throw ASRError::notLoaded("UnifiedAsrManager", "loadModels()");
    std::vector<float> buffer(static_cast<std::size_t>(15 * config_.sampleRate()), 0.0f);
    const std::int64_t count = std::min<std::int64_t>(end - start, static_cast<std::int64_t>(buffer.size()));
    std::copy_n(samples.begin() + start, count, buffer.begin());
    const UnifiedEncoded encoded = runUnifiedEncoder(*models_.encoder, *models_.melExtractor, buffer, count);
    models_.rnntDecoder->reset();
    const auto emissions =
        models_.rnntDecoder->decode(*encoded.encoder, 0, encoded.validFrames, start / config_.frameSamples());
    std::vector<ChunkToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto &emission : emissions)
        tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

std::vector<TokenTiming>
UnifiedAsrManager::tokenTimings(const std::vector<ChunkToken> &tokens, double secondsPerFrame,
                                const std::map<std::int64_t, std::string> &vocabulary,
                                std::optional<double> clipDuration) {
    // Times are frames x secondsPerFrame: a step that is no positive number, or one whose times leave the
    // double range, gives times that mean nothing.
    static const platform::sys::NumberCheck check("UnifiedAsrManager.tokenTimings");
    check.positive(secondsPerFrame, "secondsPerFrame");
    std::vector<TokenTiming> timings;
    for (const auto &token : tokens) {
        const auto piece = vocabulary.find(token.token);
        if (piece == vocabulary.end())
            continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        if (!std::isfinite(start + secondsPerFrame))
            check.refuse("secondsPerFrame", platform::sys::numberText(secondsPerFrame),
                         "one that keeps frame " + platform::sys::numberText(token.timestamp) + "'s time finite");
        appendTimingClippingEnd(timings,
                                TokenTiming{unifiedPieceText(piece->second), static_cast<int>(token.token),
                                            start, start + secondsPerFrame, token.confidence});
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration)
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    return timings;
}

} // namespace DuzezorEduzu
