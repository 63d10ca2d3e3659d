#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

constexpr float kStrongBoost = 1.3862944f; // 2 ln 2
constexpr float kWeakBoost = 0.6931472f;   // ln 2
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Strict weak order "a ranks before b": the larger value, NaN last, the smaller index among equals.
bool cacheRanksBefore(float va, std::size_t a, float vb, std::size_t b) {
    const bool aNaN = std::isnan(va), bNaN = std::isnan(vb);
    if (aNaN != bNaN)
        return bNaN;
    if (!aNaN && va != vb)
        return va > vb;
    return a < b;
}

// A share past the int range (a huge rate) means every frame, or none; a NaN share means none.
int cacheTruncatedShare(int perSpeaker, float rate) {
    const float share = static_cast<float>(perSpeaker) * rate;
    if (std::isnan(share))
        return 0;
    if (share >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    if (share <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return static_cast<int>(share);
}

// Every count sizes storage or a flat index below the "no frame" sentinel, so each is kept within the
// sentinel and the cache within 2^28 values; a share or threshold that is no number ranks nothing.
SpeakerCacheCompression::Settings checkedCompressionSettings(const SpeakerCacheCompression::Settings &s) {
    const platform::sys::NumberCheck check("SpeakerCacheCompression.Settings");
    check.atLeast(s.maxIndex, 1, "maxIndex");
    check.inRange(s.numSpeakers, 1, s.maxIndex, "numSpeakers");
    check.atLeast(s.embeddingDims, 1, "embeddingDims");
    check.inRange(s.cacheCapacity, 0, s.maxIndex, "cacheCapacity");
    check.inRange(s.silenceFramesPerSpeaker, 0, s.maxIndex, "silenceFramesPerSpeaker");
    constexpr std::size_t valueLimit = std::size_t{1} << 28;
    check.product({s.cacheCapacity, s.embeddingDims}, "cacheCapacity x embeddingDims", valueLimit);
    check.product({s.cacheCapacity, s.numSpeakers}, "cacheCapacity x numSpeakers", valueLimit);
    check.finite(s.predScoreThreshold, "predScoreThreshold");
    check.finite(s.scoresBoostLatest, "scoresBoostLatest");
    check.finite(s.strongBoostRate, "strongBoostRate");
    check.finite(s.weakBoostRate, "weakBoostRate");
    check.finite(s.minPosScoresRate, "minPosScoresRate");
    return s;
}

// The frames a call names must lie inside the values it is given: a count past them would read and
// write beyond the buffer.
void checkCompressionFrames(const SpeakerCacheCompression::Settings &s, std::size_t values, int frameCount,
                            const char *function) {
    if (frameCount < 0 ||
        static_cast<std::uint64_t>(frameCount) * static_cast<std::uint64_t>(s.numSpeakers) > values)
        throw std::invalid_argument(std::string("SpeakerCacheCompression.") + function + ": frameCount is " +
                                    std::to_string(frameCount) + "; it must be from 0 to " +
                                    std::to_string(values / static_cast<std::size_t>(s.numSpeakers)) +
                                    ", the frames given");
}

} // namespace

SpeakerCacheCompression::SpeakerCacheCompression(Settings settings)
    : settings_(checkedCompressionSettings(settings)) {}

SpeakerCacheCompression::Settings
SpeakerCacheCompression::sortformerSettings(const SortformerConfig &config) {
    Settings s;
    s.numSpeakers = SortformerConfig::numSpeakers;
    s.embeddingDims = SortformerConfig::preEncoderDims;
    s.cacheCapacity = config.spkcacheLen;
    s.silenceFramesPerSpeaker = config.spkcacheSilFramesPerSpk;
    s.predScoreThreshold = config.predScoreThreshold;
    s.scoresBoostLatest = config.scoresBoostLatest;
    s.strongBoostRate = config.strongBoostRate;
    s.weakBoostRate = config.weakBoostRate;
    s.minPosScoresRate = config.minPosScoresRate;
    s.maxIndex = SortformerConfig::maxIndex;
    return s;
}

SpeakerCacheCompression::Quota SpeakerCacheCompression::quota() const {
    Quota q;
    q.perSpeaker = settings_.cacheCapacity / settings_.numSpeakers - settings_.silenceFramesPerSpeaker;
    q.strong = cacheTruncatedShare(q.perSpeaker, settings_.strongBoostRate);
    q.weak = cacheTruncatedShare(q.perSpeaker, settings_.weakBoostRate);
    q.minPos = cacheTruncatedShare(q.perSpeaker, settings_.minPosScoresRate);
    return q;
}

std::vector<float> SpeakerCacheCompression::logPredScores(std::span<const float> probabilities,
                                                          int frameCount) const {
    checkCompressionFrames(settings_, probabilities.size(), frameCount, "logPredScores");
    namespace dsp = platform::dsp;
    const auto n = static_cast<std::size_t>(settings_.numSpeakers);
    const std::size_t count = static_cast<std::size_t>(frameCount) * n;
    const float theta = settings_.predScoreThreshold;
    const float *p = probabilities.data();
    std::vector<float> presence(count), absence(count);
    // Presence: log(max(p, θ)).
    dsp::clip(p, theta, std::numeric_limits<float>::max(), presence.data(), count);
    dsp::naturalLog(presence.data(), presence.data(), count);
    if (settings_.absenceTerm == AbsenceTerm::clippedProbability) {
        // log(1 - min(p, 1 - θ)).
        dsp::clip(p, 0.0f, 1.0f - theta, absence.data(), count);
        dsp::negate(absence.data(), absence.data(), count);
        dsp::logOnePlus(absence.data(), absence.data(), count);
    } else {
        // log(max(1 - p, θ)).
        dsp::negate(p, absence.data(), count);
        dsp::addScalar(absence.data(), 1.0f, absence.data(), count);
        dsp::clip(absence.data(), theta, std::numeric_limits<float>::max(), absence.data(), count);
        dsp::naturalLog(absence.data(), absence.data(), count);
    }
    std::vector<float> scores(count);
    dsp::subtract(presence.data(), absence.data(), scores.data(), count);
    dsp::addScalar(scores.data(), kWeakBoost, scores.data(), count);
    // Every frame's scores also carry the absence of all speakers.
    for (std::size_t t = 0; t < static_cast<std::size_t>(frameCount); ++t) {
        float sum = 0.0f;
        for (std::size_t s = 0; s < n; ++s)
            sum += absence[t * n + s];
        for (std::size_t s = 0; s < n; ++s)
            scores[t * n + s] += sum;
    }
    return scores;
}

void SpeakerCacheCompression::disableLowScores(std::span<const float> probabilities, std::span<float> scores,
                                               int frameCount, int minPos) const {
    checkCompressionFrames(settings_, std::min(probabilities.size(), scores.size()), frameCount,
                           "disableLowScores");
    const auto n = static_cast<std::size_t>(settings_.numSpeakers);
    const auto frames = static_cast<std::size_t>(frameCount);
    std::vector<int> positives(n, 0);
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t s = 0; s < n; ++s)
            if (probabilities[t * n + s] > 0.5f && scores[t * n + s] > 0.0f)
                ++positives[s];
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t s = 0; s < n; ++s) {
            float &score = scores[t * n + s];
            if (probabilities[t * n + s] <= 0.5f)
                score = kNegativeInfinity;
            else if (score <= 0.0f && positives[s] >= minPos)
                score = kNegativeInfinity;
        }
}

void SpeakerCacheCompression::addRecencyBonus(std::span<float> scores, int frameCount) const {
    checkCompressionFrames(settings_, scores.size(), frameCount, "addRecencyBonus");
    const auto n = static_cast<std::size_t>(settings_.numSpeakers);
    const float bonus = settings_.scoresBoostLatest;
    const bool everyScore = settings_.recencyBonus == RecencyBonus::always;
    if (!everyScore && !(bonus > 0.0f))
        return;
    for (std::size_t i = static_cast<std::size_t>(settings_.cacheCapacity) * n;
         i < static_cast<std::size_t>(frameCount) * n; ++i)
        if (everyScore || scores[i] != kNegativeInfinity)
            scores[i] += bonus;
}

void SpeakerCacheCompression::boostTopKScores(std::span<float> scores, int frameCount, int k,
                                              float boost) const {
    checkCompressionFrames(settings_, scores.size(), frameCount, "boostTopKScores");
    if (!std::isfinite(boost))
        throw std::invalid_argument("SpeakerCacheCompression.boostTopKScores: boost is " +
                                    std::to_string(boost) + "; it must be a finite number");
    if (k < 1)
        return;
    const auto n = static_cast<std::size_t>(settings_.numSpeakers);
    std::vector<std::size_t> eligible;
    eligible.reserve(static_cast<std::size_t>(frameCount));
    for (std::size_t s = 0; s < n; ++s) {
        eligible.clear();
        for (std::size_t t = 0; t < static_cast<std::size_t>(frameCount); ++t)
            if (scores[t * n + s] != kNegativeInfinity)
                eligible.push_back(t);
        const auto before = [&](std::size_t a, std::size_t b) {
            return cacheRanksBefore(scores[a * n + s], a, scores[b * n + s], b);
        };
        const std::size_t chosen = std::min(eligible.size(), static_cast<std::size_t>(k));
        if (chosen < eligible.size())
            std::nth_element(eligible.begin(), eligible.begin() + static_cast<std::ptrdiff_t>(chosen),
                             eligible.end(), before);
        for (std::size_t i = 0; i < chosen; ++i)
            scores[eligible[i] * n + s] += boost;
    }
}

SpeakerCacheCompression::TopK SpeakerCacheCompression::topKIndices(std::span<const float> scores,
                                                                   int frameCount, int k) const {
    checkCompressionFrames(settings_, scores.size(), frameCount, "topKIndices");
    // Flat indices and slots stay below the sentinel, or a frame would read as "no frame".
    if (static_cast<std::int64_t>(frameCount) * settings_.numSpeakers >= settings_.maxIndex)
        throw std::invalid_argument(
            "SpeakerCacheCompression.topKIndices: frameCount x numSpeakers is " +
            std::to_string(static_cast<std::int64_t>(frameCount) * settings_.numSpeakers) +
            "; it must be below maxIndex (" + std::to_string(settings_.maxIndex) + ")");
    if (k > settings_.maxIndex || k > (1 << 28))
        throw std::invalid_argument("SpeakerCacheCompression.topKIndices: k is " + std::to_string(k) +
                                    "; it must be at most maxIndex (" + std::to_string(settings_.maxIndex) +
                                    ")");
    TopK result;
    if (k < 1)
        return result;
    const auto n = static_cast<std::size_t>(settings_.numSpeakers);
    const auto T = static_cast<std::size_t>(frameCount);
    const std::size_t candidates = T * n;
    // Values in speaker-major flat order, so that the flat index is the position.
    std::vector<float> flat(candidates);
    for (std::size_t s = 0; s < n; ++s)
        for (std::size_t t = 0; t < T; ++t)
            flat[s * T + t] = scores[t * n + s];
    std::vector<std::size_t> order(candidates);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t kept = std::min(candidates, static_cast<std::size_t>(k));
    if (kept < candidates)
        std::nth_element(
            order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
            [&](std::size_t a, std::size_t b) { return cacheRanksBefore(flat[a], a, flat[b], b); });

    const int maxIndex = settings_.maxIndex;
    result.indices.assign(static_cast<std::size_t>(k), maxIndex);
    for (std::size_t i = 0; i < kept; ++i)
        result.indices[i] = flat[order[i]] == kNegativeInfinity ? maxIndex : static_cast<int>(order[i]);
    std::sort(result.indices.begin(), result.indices.end());

    const auto silenceStart = static_cast<int>(T) - settings_.silenceFramesPerSpeaker;
    result.disabled.assign(static_cast<std::size_t>(k), false);
    for (std::size_t j = 0; j < result.indices.size(); ++j) {
        int &index = result.indices[j];
        if (index == maxIndex) {
            result.disabled[j] = true;
        } else {
            index %= static_cast<int>(T);
            result.disabled[j] = index >= silenceStart;
        }
        if (result.disabled[j])
            index = 0;
    }
    return result;
}

void SpeakerCacheCompression::compress(std::span<const float> embeddings,
                                       std::span<const float> probabilities, int frameCount,
                                       std::span<const float> silenceEmbedding, Cache &into) const {
    const auto n = static_cast<std::size_t>(settings_.numSpeakers);
    const auto D = static_cast<std::size_t>(settings_.embeddingDims);
    const auto C = static_cast<std::size_t>(settings_.cacheCapacity);
    const auto Z = static_cast<std::size_t>(settings_.silenceFramesPerSpeaker);
    const auto L = static_cast<std::size_t>(frameCount);
    const Quota q = quota();
    // Every candidate, silence slots included, gets a flat index below the sentinel.
    if (frameCount < 0)
        throw std::invalid_argument("SpeakerCacheCompression.compress: frameCount is " +
                                    std::to_string(frameCount) + "; it must be at least 0");
    const std::int64_t candidates =
        (static_cast<std::int64_t>(frameCount) + settings_.silenceFramesPerSpeaker) * settings_.numSpeakers;
    if (candidates >= settings_.maxIndex)
        throw std::invalid_argument(
            "SpeakerCacheCompression.compress: (frameCount + silenceFramesPerSpeaker) x "
            "numSpeakers is " +
            std::to_string(candidates) + "; it must be below maxIndex (" +
            std::to_string(settings_.maxIndex) + ")");
    if (embeddings.size() < L * D || probabilities.size() < L * n)
        throw std::invalid_argument("SpeakerCacheCompression.compress: fewer values than frameCount frames");

    std::vector<float> scores = logPredScores(probabilities, frameCount);
    disableLowScores(probabilities, scores, frameCount, q.minPos);
    addRecencyBonus(scores, frameCount);
    if (n >= 1 && L >= 1) {
        if (q.strong >= 1)
            boostTopKScores(scores, frameCount, std::min(frameCount, q.strong), kStrongBoost);
        if (q.weak >= 1)
            boostTopKScores(scores, frameCount, std::min(frameCount, q.weak), kWeakBoost);
    }
    // The silence slots: always among the best.
    scores.resize(scores.size() + n * Z, std::numeric_limits<float>::infinity());
    const TopK top = topKIndices(scores, static_cast<int>(L + Z), static_cast<int>(C));

    // Every slot is written whole, so the reused storage needs no clearing first.
    into.embeddings.resize(C * D);
    into.probabilities.resize(C * n);
    const std::size_t silenceValues = std::min(D, silenceEmbedding.size());
    for (std::size_t j = 0; j < C; ++j) {
        float *slot = into.embeddings.data() + j * D;
        float *slotProbabilities = into.probabilities.data() + j * n;
        const auto frame = static_cast<std::size_t>(top.indices[j]);
        if (top.disabled[j]) {
            std::copy_n(silenceEmbedding.data(), silenceValues, slot);
            std::fill(slot + silenceValues, slot + D, 0.0f);
            std::fill_n(slotProbabilities, n, 0.0f);
        } else if (frame >= L) {
            std::fill_n(slot, D, 0.0f);
            std::fill_n(slotProbabilities, n, 0.0f);
        } else {
            std::copy_n(embeddings.data() + frame * D, D, slot);
            std::copy_n(probabilities.data() + frame * n, n, slotProbabilities);
        }
    }
}

} // namespace DuzezorEduzu
