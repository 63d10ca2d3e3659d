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
    // Frame bounds are multiples of 80 samples or the end, so the running count of non-zero
    // samples is kept at those points only and each frame tests in constant time.
    constexpr int64_t grid = 80;
    std::vector<int64_t> nonZeroBefore(static_cast<std::size_t>(count / grid + 1), 0);
    int64_t running = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (i % grid == 0)
            nonZeroBefore[static_cast<std::size_t>(i / grid)] = running;
        running += audio[static_cast<std::size_t>(i)] != 0.0f ? 1 : 0;
    }
    auto before = [&](int64_t position) {
        return position >= count ? running : nonZeroBefore[static_cast<std::size_t>(position / grid)];
    };
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (int64_t f = 0; f < frameCount; ++f) {
        const int64_t start = f > count / fbankHopSamples ? count : std::min(f * fbankHopSamples, count);
        const int64_t end = std::min(start + fbankSpanSamples, count);
        silent[static_cast<std::size_t>(f)] = before(end) == before(start);
    }
    return silent;
}

} // namespace DuzezorEduzu::SilenceAwareFbank
