#include "HarkenerCore/AudioPrep.h"

#include "HarkenerCore/FrameEnergy.h"
#include "HarkenerCore/PauseShortening.h"
#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/Segmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace HarkenerCore::AudioPrep {

namespace {

struct PauseMark {
    int64_t position = 0; // in the shortened signal
    int64_t weight = 0;   // the pause's full length in the input
};

// The heaviest pause mark in [from, to], the later one among equals.
const PauseMark *heaviestMark(const std::vector<PauseMark> &marks, int64_t from, int64_t to) {
    const PauseMark *best = nullptr;
    for (const PauseMark &mark : marks) {
        if (mark.position < from || mark.position > to)
            continue;
        if (!best || mark.weight >= best->weight)
            best = &mark;
    }
    return best;
}

// Eight running maxima keep the pass over a long recording cheap.
float largestMagnitude(std::span<const float> samples) {
    std::array<float, 8> lanes{};
    std::size_t i = 0;
    for (; i + 8 <= samples.size(); i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            lanes[k] = std::max(lanes[k], std::fabs(samples[i + k]));
    for (; i < samples.size(); ++i)
        lanes[0] = std::max(lanes[0], std::fabs(samples[i]));
    return *std::max_element(lanes.begin(), lanes.end());
}

} // namespace

std::vector<float> levelVolume(std::vector<float> samples, int sampleRate) {
    const int64_t frame = FrameEnergy::frameLength(sampleRate);
    if (frame <= 0 || static_cast<int64_t>(samples.size()) < frame)
        return samples;
    std::vector<float> rms = FrameEnergy::meanSquares(samples, frame);
    for (float &value : rms)
        value = std::sqrt(value);
    const std::size_t n = rms.size();
    const float loud = FrameEnergy::orderStatistic(std::move(rms), std::min(n * 95 / 100, n - 1));
    // Also false for NaN: a damaged recording is left as it is.
    if (!(loud > 1e-5f))
        return samples;
    float gain = std::min(0.1f / loud, 10.0f);
    const float peak = largestMagnitude(samples);
    // An infinite sample would make the gain 0 and silence every other one: leave it as a NaN is left.
    if (!std::isfinite(peak))
        return samples;
    if (gain * peak > 0.98f)
        gain = 0.98f / peak;
    if (std::fabs(gain - 1.0f) < 0.05f)
        return samples;
    for (float &s : samples)
        s *= gain;
    return samples;
}

std::vector<SampleRange> pieceRanges(std::span<const float> samples, const std::vector<SampleRange> &speech,
                                     int sampleRate, double maxSeconds, double minSeconds, double maxPause) {
    Segmenter::requireCutLengths(sampleRate, maxSeconds, minSeconds);
    if (speech.empty())
        return {};
    const PieceTimeline shortened = PieceTimeline::shortened(speech, sampleRate, maxPause);
    std::vector<PauseMark> marks;
    int64_t walked = 0;
    PauseShortening::walk(
        speech, sampleRate, maxPause, [&](int64_t, int64_t count) { walked += count; },
        [&](int64_t kept, int64_t gap) {
            marks.push_back({walked - kept + kept / 2, gap});
        });

    const auto maximum = static_cast<int64_t>(static_cast<double>(sampleRate) * maxSeconds);
    const auto minimum = static_cast<int64_t>(static_cast<double>(sampleRate) * minSeconds);
    const int64_t length = shortened.count;
    std::vector<SampleRange> ranges;
    int64_t start = 0;
    while (length - start > maximum) {
        int64_t cut = 0;
        if (const PauseMark *mark = heaviestMark(marks, start + minimum, start + maximum)) {
            cut = mark->position;
        } else {
            const std::vector<float> window =
                shortened.extract(samples, start, std::min(length, start + maximum + 1));
            cut = start + Segmenter::pieces(window, sampleRate, maxSeconds, 3).front().upper;
        }
        ranges.push_back({start, cut});
        start = cut;
    }
    ranges.push_back({start, length});
    return ranges;
}

std::vector<std::vector<float>> pieces(std::span<const float> samples, const std::vector<SampleRange> &speech,
                                       int sampleRate, double maxSeconds, double minSeconds,
                                       double maxPause) {
    // The shortened signal is never built whole: each piece is copied once, straight from the input.
    const PieceTimeline shortened = PieceTimeline::shortened(speech, sampleRate, maxPause);
    std::vector<std::vector<float>> result;
    for (const SampleRange &range :
         pieceRanges(samples, speech, sampleRate, maxSeconds, minSeconds, maxPause))
        result.push_back(shortened.extract(samples, range.lower, range.upper));
    return result;
}

} // namespace HarkenerCore::AudioPrep
