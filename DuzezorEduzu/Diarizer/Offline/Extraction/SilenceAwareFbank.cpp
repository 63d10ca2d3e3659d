#include "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"

#include <algorithm>

namespace DuzezorEduzu::SilenceAwareFbank {

namespace {
constexpr int64_t fbankHopSamples = 160;
constexpr int64_t fbankSpanSamples = 400;
} // namespace

std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount) {
    if (frameCount <= 0)
        return {};
    const auto count = static_cast<int64_t>(audio.size());
    // Frame bounds are multiples of 80 samples or the end, so a frame is silent exactly when none of
    // the 80-sample blocks it covers holds sound. Each block stops at its first non-zero sample, which
    // for speech is nearly always the first; a running count of sounding blocks then tests each frame
    // in constant time.
    constexpr int64_t grid = 80;
    const int64_t blocks = (count + grid - 1) / grid;
    std::vector<int64_t> soundingBefore(static_cast<std::size_t>(blocks + 1), 0);
    for (int64_t b = 0; b < blocks; ++b) {
        const float *first = audio.data() + b * grid;
        const float *last = audio.data() + std::min(count, (b + 1) * grid);
        const bool sounding = std::any_of(first, last, [](float sample) { return sample != 0.0f; });
        soundingBefore[static_cast<std::size_t>(b + 1)] =
            soundingBefore[static_cast<std::size_t>(b)] + (sounding ? 1 : 0);
    }
    auto blockAt = [&](int64_t position) { return position >= count ? blocks : position / grid; };
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (int64_t f = 0; f < frameCount; ++f) {
        const int64_t start = f > count / fbankHopSamples ? count : std::min(f * fbankHopSamples, count);
        const int64_t end = std::min(start + fbankSpanSamples, count);
        silent[static_cast<std::size_t>(f)] = soundingBefore[static_cast<std::size_t>(blockAt(end))] ==
                                              soundingBefore[static_cast<std::size_t>(blockAt(start))];
    }
    return silent;
}

} // namespace DuzezorEduzu::SilenceAwareFbank
