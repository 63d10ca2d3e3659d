#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

namespace {

namespace ChunkStartTuning {
constexpr std::int64_t frameSamples = 1280;
constexpr std::int64_t modelWindowSamples = 240'000;
constexpr std::int64_t melHopReserve = 160;
constexpr double sampleRate = 16'000;
constexpr std::int64_t wideSearchRadius = 50;
constexpr std::int64_t narrowSearchRadius = 6;
constexpr std::int64_t candidateHalfWindow = 1280;
// A chunk leaves at least this much of itself past the next start, so neighbours always overlap.
constexpr std::int64_t endMargin = 7680;
constexpr float wideThreshold = 0.05f;
constexpr float narrowThreshold = 0.35f;
constexpr float loudBoundary = 0.8f;
constexpr std::int64_t warmupBlock = 320;
constexpr std::int64_t warmupQuietSpan = 3200;
constexpr float warmupRms = 0.003f;
constexpr std::int64_t speechEndBlock = 1280;
constexpr float speechEndRms = 0.0005f;
} // namespace ChunkStartTuning

std::int64_t wholeFramesBelow(std::int64_t samples) {
    return samples / ChunkStartTuning::frameSamples * ChunkStartTuning::frameSamples;
}

// The quietest candidate frame of one search around a grid point, the median of all candidates and the
// loudest of them.
struct QuietFrameSearch {
    std::optional<std::int64_t> best; // sample position
    float bestScore = 0;
    float median = 0;
    float loudest = 0;

    // Quiet enough against `factor` x the median; a median of 0 only accepts a silent best. A
    // neighbourhood that is mostly pause over a noise floor has the floor as its median, so no frame
    // is quiet next to it: there the median itself is quiet next to the loudest frame, and the best,
    // no louder than the median, lies in the pause rather than inside a word.
    bool accepts(float factor) const {
        if (!best)
            return false;
        if (median > 0)
            return bestScore <= factor * median || median <= factor * loudest;
        return median <= 0 && bestScore <= 0;
    }
};

// A stride below one frame would step through the recording forever, or never step at all.
void checkChunkStride(std::int64_t strideSamples) {
    platform::sys::NumberCheck("ChunkProcessor", [](const std::string &message) {
        throw ASRError::processingFailed(message);
    }).atLeast(strideSamples, ChunkStartTuning::frameSamples, "strideSamples");
}

} // namespace

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    using namespace ChunkStartTuning;
    const std::int64_t context = melChunkContext ? melContextSamples : 0;
    const std::int64_t base = modelWindowSamples - context - melHopReserve;
    const std::int64_t chunkSamples = wholeFramesBelow(std::max(base, frameSamples));
    const bool noContextV3 = !melChunkContext && modelVersion && isV3Family(*modelVersion);
    const std::int64_t warmupPrefixSamples = noContextV3 ? noMelWarmupPrefixFrames * frameSamples : 0;
    const std::int64_t overlap = overlapSamples(chunkSamples);
    const std::int64_t strideSamples = wholeFramesBelow(std::max(chunkSamples - overlap, frameSamples));
    return {chunkSamples, strideSamples, context, warmupPrefixSamples};
}

std::int64_t ChunkProcessor::overlapSamples(std::int64_t forChunkSamples) const {
    const auto overlap = static_cast<std::int64_t>(overlapSeconds * ChunkStartTuning::sampleRate);
    return wholeFramesBelow(std::min(forChunkSamples / 2, overlap));
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    checkChunkStride(strideSamples);
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (std::int64_t start = strideSamples; start < totalSamples; start += strideSamples)
        starts.push_back({start, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                          bool canUseWarmupPrefix) const {
    using namespace ChunkStartTuning;
    checkChunkStride(strideSamples);
    // A chunk must reach a frame past the end margin, or no start could move forward; and be no wider
    // than a model window can be.
    chunkInputCheck().inRange<std::int64_t>(chunkSamples, frameSamples + endMargin, std::int64_t{1} << 24,
                                            "chunkSamples");
    const std::int64_t total = totalSamples;
    std::vector<ChunkStartDecision> starts{{0, false}};
    std::int64_t previous = 0;
    std::vector<float> scratch;
    std::vector<float> scores;

    // Frames firstFrame...lastFrame that lie after the previous start and no later than `latest`,
    // scored by the energy of one frame on each side; the earliest wins among equal scores.
    auto search = [&](std::int64_t firstFrame, std::int64_t lastFrame, std::int64_t latest) {
        QuietFrameSearch result;
        scores.clear();
        for (std::int64_t frame = firstFrame; frame <= lastFrame; ++frame) {
            const std::int64_t position = frame * frameSamples;
            if (position <= previous || position > latest)
                continue;
            const float score = energy(std::max<std::int64_t>(position - candidateHalfWindow, 0),
                                       std::min(position + candidateHalfWindow, total), scratch);
            scores.push_back(score);
            if (score > result.loudest)
                result.loudest = score;
            if (!result.best || score < result.bestScore) {
                result.best = position;
                result.bestScore = score;
            }
        }
        if (!scores.empty())
            result.median = ChunkEnergy::valueAtSortedIndex(scores, scores.size() / 2);
        return result;
    };

    // The latest frame at or before `fallback`, within the wide radius and after the previous start,
    // that is quiet next to the loudest of those frames. Used when neither search found a quiet frame:
    // the grid point may lie past `latest` and its neighbourhood be cut short, and a fallback inside a
    // word has the next chunk hear the rest of that word as a word of its own.
    auto nearestPauseBefore = [&](std::int64_t fallback) -> std::optional<std::int64_t> {
        const std::int64_t fallbackFrame = fallback / frameSamples;
        std::vector<std::pair<std::int64_t, float>> scored;
        float loudest = 0;
        for (std::int64_t frame = fallbackFrame;
             frame >= std::max<std::int64_t>(fallbackFrame - wideSearchRadius, 1); --frame) {
            const std::int64_t position = frame * frameSamples;
            if (position <= previous)
                break;
            const float score = energy(std::max<std::int64_t>(position - candidateHalfWindow, 0),
                                       std::min(position + candidateHalfWindow, total), scratch);
            scored.emplace_back(position, score);
            if (score > loudest)
                loudest = score;
        }
        for (const auto &[position, score] : scored)
            if (score <= wideThreshold * loudest)
                return position;
        return std::nullopt;
    };

    // A start moved to a silence still leaves the configured overlap with the chunk before it: the seam
    // merge pairs the words both chunks heard within windows and a tolerance sized by that overlap, and
    // a narrower shared span lets it pair a repeated word with its neighbour's copy.
    const std::int64_t sharedAtLeast = std::max(endMargin, overlapSamples(chunkSamples));
    const std::int64_t lastFrame = (total - 1) / frameSamples;
    for (std::int64_t target = strideSamples; target < total; target += strideSamples) {
        const std::int64_t targetFrame = target / frameSamples;
        const std::int64_t latest = previous + chunkSamples - sharedAtLeast;
        const std::int64_t fallback =
            std::min(latest, std::max(targetFrame * frameSamples, previous + frameSamples));

        ChunkStartDecision decision{fallback, false};
        const QuietFrameSearch wide = search(std::max<std::int64_t>(targetFrame - wideSearchRadius, 1),
                                             std::min(targetFrame + wideSearchRadius, lastFrame), latest);
        if (wide.accepts(wideThreshold)) {
            const std::int64_t best = *wide.best;
            decision = {best, false};
            if (canUseWarmupPrefix) {
                const bool wants = shouldUseWarmupPrefix(best);
                const std::int64_t bestChunkEnd = best + chunkSamples - endMargin;
                decision.useWarmupPrefix = wants;
                if (wide.median > 0 && wants && best < fallback && bestChunkEnd < total) {
                    // A moved start that wants warm-up audio gives way to the grid point only when the
                    // grid point and the moved chunk's end are both loud.
                    const float loud = loudBoundary * wide.median;
                    const float atFallback = boundaryEnergyScore(fallback, candidateHalfWindow);
                    const float atChunkEnd = boundaryEnergyScore(bestChunkEnd, candidateHalfWindow);
                    decision = atFallback > loud && atChunkEnd > loud ? ChunkStartDecision{fallback, false}
                                                                      : ChunkStartDecision{best, true};
                }
            }
        } else {
            const QuietFrameSearch narrow =
                search(std::max<std::int64_t>(targetFrame - narrowSearchRadius, 1),
                       std::min(targetFrame + narrowSearchRadius, lastFrame), latest);
            if (narrow.accepts(narrowThreshold))
                decision.start = *narrow.best;
            else if (const auto pause = nearestPauseBefore(fallback))
                decision.start = *pause;
        }
        if (decision.start <= previous)
            decision.start = std::min(total, previous + strideSamples);
        starts.push_back(decision);
        previous = decision.start;
    }
    return starts;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
    using namespace ChunkStartTuning;
    std::vector<float> scratch;
    for (std::int64_t offset = 0;;) {
        if (at + offset >= totalSamples)
            return true;
        const std::int64_t length = std::min(warmupBlock, totalSamples - at - offset);
        const float rms = std::sqrt(energy(at + offset, at + offset + length, scratch));
        if (rms >= warmupRms || std::isnan(rms))
            return true;
        offset += length;
        if (offset >= warmupQuietSpan)
            return false;
    }
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    std::vector<float> scratch;
    return energy(std::max<std::int64_t>(centeredAt - halfWindowSamples, 0),
                  std::min(centeredAt + halfWindowSamples, totalSamples), scratch);
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    using namespace ChunkStartTuning;
    std::vector<float> scratch;
    // Blocks are counted back from the end of the recording; only the earliest may be short.
    for (std::int64_t position = totalSamples; position >= 1;) {
        const std::int64_t blockStart = position > speechEndBlock ? position - speechEndBlock : 0;
        // A block that is not numbers has no level: it stays in, so the chunk that reads it refuses it.
        const float rms = std::sqrt(energy(blockStart, position, scratch));
        if (rms >= speechEndRms || std::isnan(rms))
            return position;
        if (position <= speechEndBlock)
            break;
        position = blockStart;
    }
    return totalSamples;
}

float ChunkProcessor::energy(std::int64_t from, std::int64_t to, std::vector<float> &scratch) const {
    if (to <= from)
        return 0;
    const auto count = static_cast<std::size_t>(to - from);
    scratch.assign(count, 0.0f);
    sampleSource->copySamples(scratch.data(), from, static_cast<std::int64_t>(count));
    return static_cast<float>(ChunkEnergy::sumOfSquares(scratch.data(), count) / static_cast<double>(count));
}

} // namespace DuzezorEduzu
