#include "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::SilenceAwareFbank {

namespace {

constexpr int64_t fbankHopSamples = 160;
constexpr int64_t fbankSpanSamples = 400;
// Frame bounds are multiples of 80 samples or the end, so a frame is silent exactly when none of
// the 80-sample blocks it covers holds sound.
constexpr int64_t grid = 80;

// Appends to `soundingBefore` (running counts, one more than the blocks counted) the blocks of
// `audio` from the next one not counted up to `blocks`. Each block stops at its first non-zero
// sample, which for speech is nearly always the first.
void countSoundingBlocks(std::span<const float> audio, int64_t blocks, std::vector<int64_t> &soundingBefore) {
    const auto count = static_cast<int64_t>(audio.size());
    for (auto b = static_cast<int64_t>(soundingBefore.size()) - 1; b < blocks; ++b) {
        const float *first = audio.data() + b * grid;
        const float *last = audio.data() + std::min(count, (b + 1) * grid);
        const bool sounding = std::any_of(first, last, [](float sample) { return sample != 0.0f; });
        soundingBefore.push_back(soundingBefore.back() + (sounding ? 1 : 0));
    }
}

// The frames of a window of `count` samples whose blocks' running counts start at `soundingBefore`:
// a running count tests each frame in constant time.
std::vector<bool> framesWithoutSound(const int64_t *soundingBefore, int64_t count, int64_t frameCount) {
    const int64_t blocks = (count + grid - 1) / grid;
    auto blockAt = [&](int64_t position) { return position >= count ? blocks : position / grid; };
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (int64_t f = 0; f < frameCount; ++f) {
        const int64_t start = f > count / fbankHopSamples ? count : std::min(f * fbankHopSamples, count);
        const int64_t end = std::min(start + fbankSpanSamples, count);
        silent[static_cast<std::size_t>(f)] = soundingBefore[blockAt(end)] == soundingBefore[blockAt(start)];
    }
    return silent;
}

} // namespace

namespace {

// A window's filter-bank frames: a count far past any window would only allocate.
void requireFrameCount(int64_t frameCount) {
    constexpr int64_t maxFrames = int64_t{1} << 24;
    if (frameCount > maxFrames)
        throw std::invalid_argument("silentFrames: frameCount is " + std::to_string(frameCount) +
                                    "; it must be at most " + std::to_string(maxFrames));
}

} // namespace

std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount) {
    if (frameCount <= 0)
        return {};
    requireFrameCount(frameCount);
    const auto count = static_cast<int64_t>(audio.size());
    std::vector<int64_t> soundingBefore{0};
    soundingBefore.reserve(static_cast<std::size_t>((count + grid - 1) / grid + 1));
    countSoundingBlocks(audio, (count + grid - 1) / grid, soundingBefore);
    return framesWithoutSound(soundingBefore.data(), count, frameCount);
}

bool RecordingSilence::answers(int64_t start, int64_t count) const {
    const auto size = static_cast<int64_t>(recording_.size());
    return start >= 0 && count >= 0 && start <= size && count <= size - start && start % grid == 0 &&
           (count % grid == 0 || start + count == size);
}

std::vector<bool> RecordingSilence::silentFrames(int64_t start, int64_t count, int64_t frameCount) {
    // A window this recording does not answer for would be read outside its blocks.
    if (!answers(start, count))
        throw std::invalid_argument("RecordingSilence::silentFrames: the window of count " + std::to_string(count) +
                                    " samples from start " + std::to_string(start) +
                                    " is not on whole blocks of the recording");
    if (frameCount <= 0)
        return {};
    requireFrameCount(frameCount);
    // The window's blocks are the recording's from start / 80; its last one ends where the window does.
    countSoundingBlocks(recording_, (start + count + grid - 1) / grid, soundingBefore_);
    return framesWithoutSound(soundingBefore_.data() + start / grid, count, frameCount);
}

} // namespace DuzezorEduzu::SilenceAwareFbank
