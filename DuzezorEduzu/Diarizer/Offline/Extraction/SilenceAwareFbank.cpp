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
    // nonZeroBefore[i] = non-zero samples among the first i, so each frame tests in constant time.
    std::vector<int64_t> nonZeroBefore(audio.size() + 1, 0);
    for (std::size_t i = 0; i < audio.size(); ++i)
        nonZeroBefore[i + 1] = nonZeroBefore[i] + (audio[i] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (int64_t f = 0; f < frameCount; ++f) {
        const int64_t start = f > count / fbankHopSamples ? count : std::min(f * fbankHopSamples, count);
        const int64_t end = std::min(start + fbankSpanSamples, count);
        silent[static_cast<std::size_t>(f)] =
            nonZeroBefore[static_cast<std::size_t>(end)] == nonZeroBefore[static_cast<std::size_t>(start)];
    }
    return silent;
}

} // namespace DuzezorEduzu::SilenceAwareFbank
