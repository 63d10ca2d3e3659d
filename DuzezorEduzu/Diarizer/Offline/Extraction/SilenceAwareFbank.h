#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace DuzezorEduzu::SilenceAwareFbank {

// Filter-bank frame f covers samples f·160 up to f·160 + 400 (cut at the end); it is silent when
// none of them differs from exactly 0. Frames past the end are silent. More than 2^24 frames are
// refused (std::invalid_argument).
std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount);

// The silent frames of windows of one recording in memory. Windows overlap (each sample lies in
// several), so which 80-sample blocks hold sound is found once for the recording, as far as the
// windows asked for reach, instead of once per window. Not for use from several threads at once.
class RecordingSilence {
public:
    explicit RecordingSilence(std::span<const float> recording) : recording_(recording) {}

    // Whether silentFrames of the `count` samples from `start` can be answered here: the window lies
    // in the recording on whole blocks, or ends with it.
    bool answers(int64_t start, int64_t count) const;
    // silentFrames(recording.subspan(start, count), frameCount), for a window it answers; any other is
    // refused (std::invalid_argument).
    std::vector<bool> silentFrames(int64_t start, int64_t count, int64_t frameCount);

private:
    std::span<const float> recording_;
    std::vector<int64_t> soundingBefore_{0}; // sounding blocks before each block counted so far
};

} // namespace DuzezorEduzu::SilenceAwareFbank
