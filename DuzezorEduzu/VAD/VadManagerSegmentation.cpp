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
    // Far past any recording (60 000 years), yet twice it plus a chunk still fits: a padding is doubled.
    constexpr double limit = 3.0e16;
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

// The segmentation settings in samples and probabilities, as the scan reads them.
struct VadScanLengths {
    float speechThreshold;
    float silenceThreshold;
    int64_t minSpeech;
    int64_t padding;
    bool limited;
    // Longest speech before a forced split, with room left for the chunk and both paddings.
    int64_t maxSpeech;
    int64_t minSilence;
    int64_t minSplitPause;
    float silenceThresholdForSplit;
    bool useMaxPossibleSilenceAtMaxSpeech;

    VadScanLengths(const VadSegmentationConfig &config, float threshold)
        : speechThreshold(threshold), silenceThreshold(config.effectiveNegativeThreshold(threshold)),
          minSpeech(toSamples(config.minSpeechDuration())), padding(toSamples(config.speechPadding())),
          limited(!std::isinf(config.maxSpeechDuration())),
          maxSpeech(limited
                        ? std::max<int64_t>(
                              toSamples(config.maxSpeechDuration()) - VadManager::chunkSize - 2 * padding, 0)
                        : 0),
          minSilence(toSamples(config.minSilenceDuration())),
          minSplitPause(toSamples(config.minSilenceAtMaxSpeech())),
          silenceThresholdForSplit(config.silenceThresholdForSplit()),
          useMaxPossibleSilenceAtMaxSpeech(config.useMaxPossibleSilenceAtMaxSpeech()) {}
};

// Walks the chunk probabilities in order and collects unpadded speech ranges: speech starts at a chunk
// at or above the speech threshold and ends after a long enough pause below the silence threshold;
// speech longer than the limit is split at the best pause seen inside it.
class VadSpeechScanner {
public:
    VadSpeechScanner(VadScanLengths lengths, int64_t audioLength)
        : limits_(lengths), audioLength_(audioLength) {}

    // The chunk starting at sample `x` with speech probability `p`.
    void scan(int64_t x, float p) {
        if (!enterOrStayInSpeech(x, p))
            return;
        if (limits_.limited && x - speechStart_ > limits_.maxSpeech) {
            if (!splitOverlongSpeech(x, p))
                return;
        } else if (!extendPause(x, p)) {
            return;
        }
        endSpeechAfterLongPause(x);
    }

    // Speech still open at the end of the audio runs to the end.
    std::vector<std::pair<int64_t, int64_t>> finish() {
        const int64_t L = audioLength_;
        if (triggered_ && speechStart_ < L && L - speechStart_ >= limits_.minSpeech)
            ranges_.emplace_back(speechStart_, L);
        return std::move(ranges_);
    }

private:
    // Speech chunks close any open pause (remembering it as a split candidate) and may start speech.
    // False when the chunk needs nothing more: it started speech, or it is outside speech.
    bool enterOrStayInSpeech(int64_t x, float p) {
        if (p >= limits_.speechThreshold) {
            if (pauseOpen_ && x - pauseStart_ > limits_.minSplitPause)
                candidates_.push_back({pauseStart_, x - pauseStart_, pauseMin_});
            pauseOpen_ = false;
            if (!triggered_) {
                triggered_ = true;
                speechStart_ = x;
                return false;
            }
            return true;
        }
        return triggered_;
    }

    // Cuts speech that reached the limit at the chosen pause (or right here when none was seen).
    // True when a pause opens at this chunk and may already be long enough to end the speech.
    bool splitOverlongSpeech(int64_t x, float p) {
        int64_t cutStart = x, cutLength = 0;
        const bool hardCut = candidates_.empty();
        if (!hardCut) {
            const CandidateSilence &chosen = chosenSplit();
            cutStart = chosen.start;
            cutLength = chosen.duration;
        }
        closeSpeechAt(cutStart);
        candidates_.clear();
        if (hardCut || cutStart + cutLength >= x) {
            // Speech that goes on through the cut continues from the cut: the next segment meets this one,
            // where leaving the chunk out once lost the start of the word under it.
            pauseOpen_ = false;
            if (p >= limits_.silenceThreshold)
                speechStart_ = hardCut ? x : std::max(cutStart + cutLength, speechStart_);
            else
                triggered_ = false;
            return false;
        }
        speechStart_ = cutStart + cutLength;
        if (p >= limits_.silenceThreshold) {
            pauseOpen_ = false;
            return false;
        }
        pauseOpen_ = true;
        pauseStart_ = x;
        pauseMin_ = p;
        return true;
    }

    // The longest quiet enough pause; failing that the longest, or the latest, as configured.
    const CandidateSilence &chosenSplit() const {
        const CandidateSilence *chosen = longest(candidates_, [&](const CandidateSilence &c) {
            return c.minProbability <= limits_.silenceThresholdForSplit;
        });
        if (!chosen) {
            chosen = limits_.useMaxPossibleSilenceAtMaxSpeech
                         ? longest(candidates_, [](const CandidateSilence &) { return true; })
                         : &candidates_.back();
        }
        return *chosen;
    }

    // A chunk below the silence threshold opens a pause or deepens the open one. False for other chunks.
    bool extendPause(int64_t x, float p) {
        if (p >= limits_.silenceThreshold)
            return false;
        if (!pauseOpen_) {
            pauseOpen_ = true;
            pauseStart_ = x;
            pauseMin_ = p;
        } else if (p < pauseMin_) {
            pauseMin_ = p;
        }
        return true;
    }

    // A pause of the minimum silence ends the speech at the pause's start, if the speech is long enough.
    void endSpeechAfterLongPause(int64_t x) {
        if (x - pauseStart_ < limits_.minSilence)
            return;
        closeSpeechAt(pauseStart_);
        triggered_ = false;
        pauseOpen_ = false;
        candidates_.clear();
    }

    // Keeps the speech that ends at `end` when it is long enough.
    void closeSpeechAt(int64_t end) {
        if (end > speechStart_ && end - speechStart_ >= limits_.minSpeech)
            ranges_.emplace_back(speechStart_, std::min(end, audioLength_));
    }

    const VadScanLengths limits_;
    const int64_t audioLength_;
    bool triggered_ = false;
    int64_t speechStart_ = 0;
    bool pauseOpen_ = false;
    int64_t pauseStart_ = 0;
    float pauseMin_ = 0;
    std::vector<CandidateSilence> candidates_;
    std::vector<std::pair<int64_t, int64_t>> ranges_;
};

// `end` moved later by `widen`, at most to the audio's end; computed so that an end near the largest
// count cannot wrap.
int64_t widenedEnd(int64_t end, int64_t widen, int64_t audioLength) {
    return end >= audioLength || widen >= audioLength - end ? audioLength : end + widen;
}

// Widens every range by the padding; neighbours closer than two paddings share the gap.
void padSpeechRanges(std::vector<std::pair<int64_t, int64_t>> &ranges, int64_t padding, int64_t audioLength) {
    const std::size_t m = ranges.size();
    for (std::size_t k = 0; k < m; ++k) {
        auto &range = ranges[k];
        if (k == 0)
            range.first = std::max<int64_t>(range.first - padding, 0);
        if (k + 1 < m) {
            auto &next = ranges[k + 1];
            const int64_t gap = next.first - range.second;
            const int64_t widen = gap < 2 * padding ? gap / 2 : padding;
            range.second = widenedEnd(range.second, widen, audioLength);
            next.first = std::max<int64_t>(next.first - widen, 0);
        } else {
            range.second = widenedEnd(range.second, padding, audioLength);
        }
    }
}

// Each range inside the audio; ranges left empty are dropped.
std::vector<std::pair<int64_t, int64_t>>
clampedSpeechRanges(const std::vector<std::pair<int64_t, int64_t>> &ranges, int64_t audioLength) {
    std::vector<std::pair<int64_t, int64_t>> clamped;
    clamped.reserve(ranges.size());
    for (const auto &[start, end] : ranges) {
        const int64_t s = std::clamp<int64_t>(start, 0, audioLength);
        const int64_t e = std::clamp<int64_t>(end, s, audioLength);
        if (s != e)
            clamped.emplace_back(s, e);
    }
    return clamped;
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
    VadSpeechScanner scanner(VadScanLengths(config, threshold), audioLengthSamples);
    for (std::size_t i = 0; i < probabilities.size(); ++i)
        scanner.scan(static_cast<int64_t>(i) * chunkSize, probabilities[i]);
    std::vector<std::pair<int64_t, int64_t>> ranges = scanner.finish();
    padSpeechRanges(ranges, toSamples(config.speechPadding()), audioLengthSamples);
    return clampedSpeechRanges(ranges, audioLengthSamples);
}

} // namespace DuzezorEduzu
