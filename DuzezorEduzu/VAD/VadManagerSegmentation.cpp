// Speech segmentation of VadManager: chunk probabilities to padded speech ranges.
#include "DuzezorEduzu/VAD/VadManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu {

namespace {

// A pause inside speech that may later serve as the split point of over-long speech.
struct CandidateSilence {
    int64_t start;
    int64_t duration;
    float minProbability;
};

// Seconds to samples, truncated; saturates rather than overflowing on absurdly long settings.
int64_t toSamples(double seconds) {
    const double samples = seconds * static_cast<double>(VadManager::sampleRate);
    constexpr double limit = 9.0e18;
    if (!(samples < limit))
        return static_cast<int64_t>(limit);
    return static_cast<int64_t>(samples);
}

// The candidate with the largest duration among those accepted by `accept`; the earliest of equals.
template <class Accept>
const CandidateSilence *longest(const std::vector<CandidateSilence> &candidates, Accept accept) {
    const CandidateSilence *best = nullptr;
    for (const CandidateSilence &c : candidates) {
        if (accept(c) && (!best || c.duration > best->duration))
            best = &c;
    }
    return best;
}

} // namespace

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples,
                                                  const VadSegmentationConfig &config) {
    std::lock_guard lock(operationLock_);
    const std::vector<VadResult> results = processAudioSamplesLocked(samples);
    return segmentResultsLocked(results, static_cast<int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult> &results, int64_t totalSamples,
                                                  const VadSegmentationConfig &config) {
    std::lock_guard lock(operationLock_);
    return segmentResultsLocked(results, totalSamples, config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig &config) {
    const std::vector<VadSegment> segments = segmentSpeech(samples, config);
    const int64_t count = static_cast<int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    pieces.reserve(segments.size());
    for (const VadSegment &segment : segments) {
        const int64_t s = std::clamp<int64_t>(segment.startSample(sampleRate), 0, count);
        const int64_t e = std::clamp<int64_t>(segment.endSample(sampleRate), s, count);
        pieces.emplace_back(samples.begin() + s, samples.begin() + e);
    }
    return pieces;
}

std::vector<VadSegment> VadManager::segmentResultsLocked(const std::vector<VadResult> &results,
                                                         int64_t totalSamples,
                                                         const VadSegmentationConfig &config) const {
    std::vector<VadSegment> segments;
    if (results.empty() || totalSamples <= 0)
        return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const VadResult &result : results)
        probabilities.push_back(result.probability);

    const float speechThreshold = config.thresholds(config_.defaultThreshold).speech;
    const auto ranges = detectSpeechSampleRanges(probabilities, totalSamples, speechThreshold, config);
    segments.reserve(ranges.size());
    for (const auto &[start, end] : ranges) {
        const int64_t s = std::clamp<int64_t>(start, 0, totalSamples);
        const int64_t e = std::clamp<int64_t>(end, s, totalSamples);
        segments.emplace_back(static_cast<double>(s) / sampleRate, static_cast<double>(e) / sampleRate);
    }
    return segments;
}

std::vector<std::pair<int64_t, int64_t>>
VadManager::detectSpeechSampleRanges(const std::vector<float> &probabilities, int64_t audioLengthSamples,
                                     float threshold, const VadSegmentationConfig &config) {
    const int64_t L = audioLengthSamples;
    const float T = threshold;
    const float S = config.effectiveNegativeThreshold(T);
    const int64_t minSpeech = toSamples(config.minSpeechDuration);
    const int64_t padding = toSamples(config.speechPadding);
    const bool limited = !std::isinf(config.maxSpeechDuration);
    const int64_t maxSpeech =
        limited ? std::max<int64_t>(toSamples(config.maxSpeechDuration) - chunkSize - 2 * padding, 0) : 0;
    const int64_t minSilence = toSamples(config.minSilenceDuration);
    const int64_t minSplitPause = toSamples(config.minSilenceAtMaxSpeech);

    bool triggered = false;
    int64_t speechStart = 0;
    bool pauseOpen = false;
    int64_t pauseStart = 0;
    float pauseMin = 0;
    std::vector<CandidateSilence> candidates;
    std::vector<std::pair<int64_t, int64_t>> ranges;

    // Appends the speech that ends at `end` when it is long enough.
    auto closeSpeech = [&](int64_t end) {
        if (end > speechStart && end - speechStart >= minSpeech)
            ranges.emplace_back(speechStart, std::min(end, L));
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const int64_t x = static_cast<int64_t>(i) * chunkSize;
        const float p = probabilities[i];

        if (p >= T) {
            if (pauseOpen && x - pauseStart > minSplitPause) {
                candidates.push_back({pauseStart, x - pauseStart, pauseMin});
            }
            pauseOpen = false;
            if (!triggered) {
                triggered = true;
                speechStart = x;
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        bool pauseJustOpened = false;
        if (limited && x - speechStart > maxSpeech) {
            int64_t cutStart = x, cutLength = 0;
            bool hardCut = candidates.empty();
            if (!hardCut) {
                const CandidateSilence *chosen = longest(candidates, [&](const CandidateSilence &c) {
                    return c.minProbability <= config.silenceThresholdForSplit;
                });
                if (!chosen) {
                    chosen = config.useMaxPossibleSilenceAtMaxSpeech
                                 ? longest(candidates, [](const CandidateSilence &) { return true; })
                                 : &candidates.back();
                }
                cutStart = chosen->start;
                cutLength = chosen->duration;
            }
            if (cutStart > speechStart && cutStart - speechStart >= minSpeech) {
                ranges.emplace_back(speechStart, std::min(cutStart, L));
            }
            candidates.clear();
            if (hardCut || cutStart + cutLength >= x) {
                // This chunk starts nothing, even when it is speech.
                triggered = false;
                pauseOpen = false;
                continue;
            }
            speechStart = cutStart + cutLength;
            if (p >= S) {
                pauseOpen = false;
                continue;
            }
            pauseOpen = true;
            pauseStart = x;
            pauseMin = p;
            pauseJustOpened = true;
        }

        if (!pauseJustOpened) {
            if (p >= S)
                continue;
            if (!pauseOpen) {
                pauseOpen = true;
                pauseStart = x;
                pauseMin = p;
            } else if (p < pauseMin) {
                pauseMin = p;
            }
        }
        if (x - pauseStart < minSilence)
            continue;
        closeSpeech(pauseStart);
        triggered = false;
        pauseOpen = false;
        candidates.clear();
    }
    if (triggered && speechStart < L && L - speechStart >= minSpeech)
        ranges.emplace_back(speechStart, L);

    // Padding: neighbours closer than two paddings share the gap.
    const std::size_t m = ranges.size();
    for (std::size_t k = 0; k < m; ++k) {
        auto &range = ranges[k];
        if (k == 0)
            range.first = std::max<int64_t>(range.first - padding, 0);
        if (k + 1 < m) {
            auto &next = ranges[k + 1];
            const int64_t gap = next.first - range.second;
            const int64_t widen = gap < 2 * padding ? gap / 2 : padding;
            range.second = std::min(range.second + widen, L);
            next.first = std::max<int64_t>(next.first - widen, 0);
        } else {
            range.second = std::min(range.second + padding, L);
        }
    }
    std::vector<std::pair<int64_t, int64_t>> clamped;
    clamped.reserve(m);
    for (const auto &[start, end] : ranges) {
        const int64_t s = std::clamp<int64_t>(start, 0, L);
        const int64_t e = std::clamp<int64_t>(end, s, L);
        if (s != e)
            clamped.emplace_back(s, e);
    }
    return clamped;
}

} // namespace DuzezorEduzu
