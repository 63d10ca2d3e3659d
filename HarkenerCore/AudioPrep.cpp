#include "HarkenerCore/AudioPrep.h"

#include "HarkenerCore/FrameEnergy.h"
#include "HarkenerCore/PauseShortening.h"
#include "HarkenerCore/Segmenter.h"

#include <algorithm>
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
    float peak = 0;
    for (const float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (gain * peak > 0.98f)
        gain = 0.98f / peak;
    if (std::fabs(gain - 1.0f) < 0.05f)
        return samples;
    for (float &s : samples)
        s *= gain;
    return samples;
}

std::vector<std::vector<float>> pieces(std::span<const float> samples, const std::vector<SampleRange> &speech,
                                       int sampleRate, double maxSeconds, double minSeconds,
                                       double maxPause) {
    if (speech.empty())
        return {};
    std::vector<float> shortened;
    std::vector<PauseMark> marks;
    const auto total = static_cast<int64_t>(samples.size());
    PauseShortening::walk(
        speech, sampleRate, maxPause,
        [&](int64_t from, int64_t count) {
            // Ranges past the samples' end contribute only what exists.
            const int64_t begin = std::clamp<int64_t>(from, 0, total);
            const int64_t end = std::clamp<int64_t>(from + count, begin, total);
            shortened.insert(shortened.end(), samples.begin() + begin, samples.begin() + end);
        },
        [&](int64_t kept, int64_t gap) {
            const auto before = static_cast<int64_t>(shortened.size()) - kept;
            marks.push_back({before + kept / 2, gap});
        });

    const auto maximum = static_cast<int64_t>(static_cast<double>(sampleRate) * maxSeconds);
    const auto minimum = static_cast<int64_t>(static_cast<double>(sampleRate) * minSeconds);
    const auto length = static_cast<int64_t>(shortened.size());
    if (length <= maximum)
        return {std::move(shortened)};

    std::vector<std::vector<float>> result;
    const auto piece = [&](int64_t from, int64_t to) {
        result.emplace_back(shortened.begin() + from, shortened.begin() + to);
    };
    int64_t start = 0;
    while (length - start > maximum) {
        int64_t cut = 0;
        if (const PauseMark *mark = heaviestMark(marks, start + minimum, start + maximum)) {
            cut = mark->position;
        } else {
            const int64_t end = std::min(length, start + maximum + 1);
            const std::span<const float> window(shortened.data() + start,
                                                static_cast<std::size_t>(end - start));
            cut = start + Segmenter::pieces(window, sampleRate, maxSeconds, 3).front().upper;
        }
        piece(start, cut);
        start = cut;
    }
    piece(start, length);
    return result;
}

} // namespace HarkenerCore::AudioPrep
