#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"

namespace DuzezorEduzu {

namespace {

std::size_t nemotron3Index(std::int64_t value) {
    return static_cast<std::size_t>(value);
}

void nemotron3NeedAtLeast(std::size_t have, std::int64_t need, const char *what) {
    if (static_cast<std::int64_t>(have) < need)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             std::string(what) + " holds " + std::to_string(have) +
                                 " values, the update needs " + std::to_string(need));
}

} // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)),
      compression_(compressionSettings(checkedNemotron3Config(config_))) {}

SpeakerCacheCompression::Settings Nemotron3StateUpdater::compressionSettings(const Nemotron3Config &config) {
    SpeakerCacheCompression::Settings s;
    s.numSpeakers = static_cast<int>(config.numSpeakers);
    s.embeddingDims = static_cast<int>(config.preEncoderDims);
    s.cacheCapacity = static_cast<int>(config.spkcacheLen);
    s.silenceFramesPerSpeaker = static_cast<int>(config.spkcacheSilFramesPerSpk);
    s.predScoreThreshold = config.predScoreThreshold;
    s.scoresBoostLatest = config.scoresBoostLatest;
    s.strongBoostRate = config.strongBoostRate;
    s.weakBoostRate = config.weakBoostRate;
    s.minPosScoresRate = config.minPosScoresRate;
    s.maxIndex = static_cast<int>(config.maxIndex);
    s.absenceTerm = SpeakerCacheCompression::AbsenceTerm::clippedComplement;
    s.recencyBonus = SpeakerCacheCompression::RecencyBonus::positiveToFiniteScores;
    return s;
}

SpeakerCacheCompression::Cache Nemotron3StateUpdater::compressSpkcache(std::span<const float> embs,
                                                                       std::span<const float> preds,
                                                                       std::int64_t frameCount) const {
    // The compression counts frames in int: a count past it would be cut to another count.
    if (frameCount < 0 || frameCount > std::numeric_limits<int>::max())
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "frameCount " + std::to_string(frameCount) + " is outside [0, " +
                                 std::to_string(std::numeric_limits<int>::max()) + "]");
    SpeakerCacheCompression::Cache cache;
    compression_.compress(embs, preds, static_cast<int>(frameCount), silenceEmbedding_, cache);
    return cache;
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState &state,
                                                   std::span<const float> chunkEmbeddings,
                                                   std::int64_t chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    const std::int64_t n = config_.numSpeakers, D = config_.preEncoderDims, u = config_.upsampleFactor;
    const std::int64_t S = state.spkcacheLength, F = state.fifoLength;
    const std::int64_t window = config_.chunkEncFrames();
    // Compared one at a time, so no difference of two hostile counts can overflow.
    if (lc < 0 || rc < 0 || lc > window || rc > window - lc)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "context lc " + std::to_string(lc) + " and rc " + std::to_string(rc) +
                                 " frames does not fit a window of " + std::to_string(window));
    const std::int64_t core = window - lc - rc;
    if (S < 0 || F < 0 || S > config_.spkcacheLen || F > config_.fifoLen)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState, "speaker cache or FIFO length out of range");
    nemotron3NeedAtLeast(state.spkcache.size(), config_.spkcacheLen * D, "spkcache");
    nemotron3NeedAtLeast(state.spkcachePreds.size(), config_.spkcacheLen * n, "spkcachePreds");
    nemotron3NeedAtLeast(state.fifo.size(), config_.fifoLen * D, "fifo");
    nemotron3NeedAtLeast(state.fifoPreds.size(), config_.fifoLen * n, "fifoPreds");

    // chunkEncLength below lc has no core frames (compared first: the difference could overflow).
    const std::int64_t a = chunkEncLength <= lc ? 0 : std::min(chunkEncLength - lc, core);
    const std::int64_t coreStart = S + F + lc;
    nemotron3NeedAtLeast(predictions.size(), n * (coreStart + a), "predictions");
    nemotron3NeedAtLeast(highResPredictions.size(), u * n * (coreStart + a), "highResPredictions");
    nemotron3NeedAtLeast(chunkEmbeddings.size(), (lc + a) * D, "chunkEmbeddings");

    // The working FIFO: the stored frames scored again by this run, then the core frames.
    const std::int64_t K = F + a;
    std::vector<float> workEmbs(nemotron3Index(K * D));
    std::vector<float> workPreds(nemotron3Index(K * n));
    std::copy_n(state.fifo.begin(), F * D, workEmbs.begin());
    std::copy_n(chunkEmbeddings.begin() + lc * D, a * D, workEmbs.begin() + F * D);
    std::copy_n(predictions.begin() + n * S, n * F, workPreds.begin());
    std::copy_n(predictions.begin() + n * coreStart, n * a, workPreds.begin() + n * F);

    std::int64_t pop = 0;
    if (a == 0)
        pop = F;
    else if (K > config_.fifoLen)
        pop = std::min(std::max(config_.spkcacheUpdatePeriod, K - config_.fifoLen), K);

    const std::int64_t kept = K - pop;
    std::copy(workEmbs.begin() + pop * D, workEmbs.end(), state.fifo.begin());
    std::fill(state.fifo.begin() + kept * D, state.fifo.end(), 0.0f);
    std::copy(workPreds.begin() + pop * n, workPreds.end(), state.fifoPreds.begin());
    std::fill(state.fifoPreds.begin() + kept * n, state.fifoPreds.end(), 0.0f);
    state.fifoLength = kept;

    const std::int64_t W = S + pop;
    if (W > config_.spkcacheLen) {
        std::vector<float> embs(nemotron3Index(W * D));
        std::vector<float> preds(nemotron3Index(W * n));
        std::copy_n(state.spkcache.begin(), S * D, embs.begin());
        std::copy_n(workEmbs.begin(), pop * D, embs.begin() + S * D);
        const auto cachePreds =
            state.spkcacheCompressed ? std::span<const float>(state.spkcachePreds) : predictions;
        std::copy_n(cachePreds.begin(), S * n, preds.begin());
        std::copy_n(workPreds.begin(), pop * n, preds.begin() + S * n);
        const auto cache = compressSpkcache(embs, preds, W);
        std::copy(cache.embeddings.begin(), cache.embeddings.end(), state.spkcache.begin());
        std::fill(state.spkcache.begin() + static_cast<std::ptrdiff_t>(cache.embeddings.size()),
                  state.spkcache.end(), 0.0f);
        std::copy(cache.probabilities.begin(), cache.probabilities.end(), state.spkcachePreds.begin());
        std::fill(state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(cache.probabilities.size()),
                  state.spkcachePreds.end(), 0.0f);
        state.spkcacheLength = config_.spkcacheLen;
        state.spkcacheCompressed = true;
    } else if (pop > 0) {
        std::copy_n(workEmbs.begin(), pop * D, state.spkcache.begin() + S * D);
        std::copy_n(workPreds.begin(), pop * n, state.spkcachePreds.begin() + S * n);
        state.spkcacheLength = W;
    }

    Nemotron3ChunkResult result;
    result.probabilities.assign(highResPredictions.begin() + u * n * coreStart,
                                highResPredictions.begin() + u * n * (coreStart + a));
    result.frameCount = a * u;
    result.numSpeakers = n;
    return result;
}

} // namespace DuzezorEduzu
