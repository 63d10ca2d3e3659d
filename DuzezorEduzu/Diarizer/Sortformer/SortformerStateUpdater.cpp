#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"

namespace DuzezorEduzu {

namespace {

[[noreturn]] void updaterShortOf(SortformerError::Case errorCase, const char *what, std::size_t needed,
                                 std::size_t have) {
    throw SortformerError(errorCase,
                          std::string(what) + std::to_string(needed) + " > " + std::to_string(have));
}

template <typename T> void updaterAppend(std::vector<T> &to, std::span<const T> values) {
    to.insert(to.end(), values.begin(), values.end());
}

void updaterDropFront(std::vector<float> &values, std::size_t count) {
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
}

[[noreturn]] void updaterBadState(const std::string &text) {
    throw SortformerError(SortformerError::Case::invalidState, text);
}

void updaterNeedCount(const char *name, int value) {
    if (value < 0)
        updaterBadState(std::string(name) + " is " + std::to_string(value) + "; it must not be negative");
}

void updaterNeedFrames(const char *array, std::size_t have, const char *lengthName, int frames,
                       std::size_t perFrame) {
    const std::size_t need = static_cast<std::size_t>(frames) * perFrame;
    if (have != need)
        updaterBadState(std::string(array) + " holds " + std::to_string(have) + " values, " + lengthName +
                        " " + std::to_string(frames) + " frames need " + std::to_string(need));
}

// The state is a public record: its lengths must describe its arrays before the update copies by them,
// and a state emptied by cleanup() has no silence mean left for the cache's silence slots.
void updaterCheckState(const SortformerStreamingState &state, std::size_t n, std::size_t D) {
    updaterNeedCount("spkcacheLength", state.spkcacheLength);
    updaterNeedCount("fifoLength", state.fifoLength);
    updaterNeedCount("silenceFrameCount", state.silenceFrameCount);
    updaterNeedFrames("spkcache", state.spkcache.size(), "spkcacheLength", state.spkcacheLength, D);
    if (state.spkcachePreds)
        updaterNeedFrames("spkcachePreds", state.spkcachePreds->size(), "spkcacheLength",
                          state.spkcacheLength, n);
    updaterNeedFrames("fifo", state.fifo.size(), "fifoLength", state.fifoLength, D);
    if (state.fifoPreds)
        updaterNeedFrames("fifoPreds", state.fifoPreds->size(), "fifoLength", state.fifoLength, n);
    if (state.meanSilenceEmbedding.size() != D)
        updaterBadState("meanSilenceEmbedding holds " + std::to_string(state.meanSilenceEmbedding.size()) +
                        " values, it needs " + std::to_string(D));
}

} // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(checkedSortformerConfig(config)),
      compression_(SpeakerCacheCompression::sortformerSettings(config_)) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState &state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int leftContext,
                                                              int rightContext) const {
    if (leftContext < 0 || rightContext < 0)
        throw std::invalid_argument(
            "SortformerStateUpdater.streamingUpdate: leftContext and rightContext must not be negative");
    const auto n = static_cast<std::size_t>(SortformerConfig::numSpeakers);
    const auto D = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    updaterCheckState(state, n, D);
    const auto S = static_cast<std::size_t>(state.spkcacheLength);
    const auto F = static_cast<std::size_t>(state.fifoLength);
    const auto a = static_cast<std::size_t>(leftContext);
    const auto b = static_cast<std::size_t>(rightContext);
    const std::size_t h = chunk.size() / D;

    // Every check runs before anything changes, so a refused update leaves the state as it was.
    if (F > 0 && preds.size() < n * (S + F))
        updaterShortOf(SortformerError::Case::insufficientPredsLength,
                       "Not enough predictions for FIFO in streaming update: ", n * (S + F), preds.size());
    if (h < a + b) // a window shorter than its contexts has no core
        updaterShortOf(SortformerError::Case::insufficientChunkLength,
                       "Not enough chunk embeddings for streaming update: ", (a + b) * D, chunk.size());
    const std::size_t g = h - a - b;
    if (chunk.size() < (a + g) * D)
        updaterShortOf(SortformerError::Case::insufficientChunkLength,
                       "Not enough chunk embeddings for streaming update: ", (a + g) * D, chunk.size());
    const std::size_t start = n * (S + F + a), mid = n * (S + F + a + g), end = n * (S + F + a + g + b);
    if (preds.size() < end) {
        if (preds.size() >= mid)
            updaterShortOf(SortformerError::Case::insufficientPredsLength,
                           "Not enough predictions for tentative predictions in streaming update: ", end,
                           preds.size());
        updaterShortOf(SortformerError::Case::insufficientPredsLength,
                       "Not enough predictions for chunk in streaming update: ", mid, preds.size());
    }

    if (F > 0)
        state.fifoPreds = std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>(n * S),
                                             preds.begin() + static_cast<std::ptrdiff_t>(n * (S + F)));
    const auto core = chunk.subspan(a * D, g * D);
    const auto confirmed = preds.subspan(start, mid - start);
    const auto tentative = preds.subspan(mid, end - mid);

    updaterAppend(state.fifo, core);
    state.fifoLength = static_cast<int>(F + g);
    if (state.fifoPreds)
        updaterAppend(*state.fifoPreds, confirmed);
    else
        state.fifoPreds = std::vector<float>(confirmed.begin(), confirmed.end());

    if (state.fifoLength > config_.fifoLen) {
        if (!state.fifoPreds) {
            logger_.error("FIFO predictions are nil immediately after updating them during streaming update. "
                          "THIS SHOULD NEVER HAPPEN!");
        } else {
            const auto pop = static_cast<std::size_t>(
                std::min(state.fifoLength,
                         std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen)));
            const std::span<const float> poppedEmbeddings(state.fifo.data(), pop * D);
            const std::span<const float> poppedPreds(state.fifoPreds->data(), pop * n);
            updateSilenceProfile(state, poppedEmbeddings, poppedPreds, static_cast<int>(pop));

            updaterAppend(state.spkcache, poppedEmbeddings);
            state.spkcacheLength += static_cast<int>(pop);
            if (state.spkcachePreds)
                updaterAppend(*state.spkcachePreds, poppedPreds);
            const bool overflows = state.spkcacheLength > config_.spkcacheLen;
            if (overflows && !state.spkcachePreds) {
                std::vector<float> cachePreds(preds.begin(),
                                              preds.begin() + static_cast<std::ptrdiff_t>(S * n));
                updaterAppend(cachePreds, poppedPreds);
                state.spkcachePreds = std::move(cachePreds);
            }
            updaterDropFront(state.fifo, pop * D);
            updaterDropFront(*state.fifoPreds, pop * n);
            state.fifoLength -= static_cast<int>(pop);
            if (overflows)
                compressSpkcache(state);
        }
    }

    StreamingUpdateResult result;
    result.confirmed.assign(confirmed.begin(), confirmed.end());
    result.tentative.assign(tentative.begin(), tentative.end());
    result.numSpeakers = static_cast<int>(n);
    return result;
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> logits) {
    std::vector<float> out(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        out[i] = 1.0f / (1.0f + std::exp(-logits[i]));
    return out;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState &state,
                                                  std::span<const float> embeddings,
                                                  std::span<const float> preds, int frameCount) const {
    const auto n = static_cast<std::size_t>(SortformerConfig::numSpeakers);
    const auto D = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    // Frames past the values given have nothing to read: a count beyond them is no frame count.
    if (frameCount > 0 && (static_cast<std::size_t>(frameCount) > preds.size() / n ||
                           static_cast<std::size_t>(frameCount) > embeddings.size() / D))
        throw std::invalid_argument("SortformerStateUpdater.updateSilenceProfile: frameCount is " +
                                    std::to_string(frameCount) + "; " + std::to_string(preds.size()) +
                                    " probabilities and " + std::to_string(embeddings.size()) +
                                    " embedding values were given");
    for (std::size_t t = 0; t < static_cast<std::size_t>(std::max(frameCount, 0)); ++t) {
        float sum = 0.0f;
        for (std::size_t s = 0; s < n && t * n + s < preds.size(); ++s)
            sum += preds[t * n + s];
        if (!(config_.silenceThreshold > sum))
            continue;
        const auto k = static_cast<float>(state.silenceFrameCount);
        const std::size_t components = std::min(D, state.meanSilenceEmbedding.size());
        for (std::size_t j = 0; j < components && t * D + j < embeddings.size(); ++j) {
            float &mean = state.meanSilenceEmbedding[j];
            mean = (mean * k + embeddings[t * D + j]) / (k + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState &state) const {
    if (!state.spkcachePreds)
        return;
    // The new cache is built in this thread's spare buffers, which then trade places with the
    // state's: steady-state compressions allocate nothing.
    thread_local SpeakerCacheCompression::Cache spare;
    spare.embeddings.reserve(static_cast<std::size_t>(config_.spkcacheLen + config_.spkcacheUpdatePeriod) *
                             static_cast<std::size_t>(SortformerConfig::preEncoderDims));
    compression_.compress(state.spkcache, *state.spkcachePreds, state.spkcacheLength,
                          state.meanSilenceEmbedding, spare);
    std::swap(state.spkcache, spare.embeddings);
    std::swap(*state.spkcachePreds, spare.probabilities);
    state.spkcacheLength = config_.spkcacheLen;
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            int frameCount) const {
    return compression_.logPredScores(preds, frameCount);
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::span<float> scores,
                                              int frameCount, int minPos) const {
    compression_.disableLowScores(preds, scores, frameCount, minPos);
}

void SortformerStateUpdater::boostTopKScores(std::span<float> scores, int frameCount, int k,
                                             float boost) const {
    compression_.boostTopKScores(scores, frameCount, k, boost);
}

SpeakerCacheCompression::TopK SortformerStateUpdater::getTopKIndices(std::span<const float> scores,
                                                                     int frameCount, int k) const {
    return compression_.topKIndices(scores, frameCount, k);
}

} // namespace DuzezorEduzu
