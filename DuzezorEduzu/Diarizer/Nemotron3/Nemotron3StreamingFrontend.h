#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ChunkWindow.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"

namespace DuzezorEduzu {

// Turns audio that arrives in pieces into chunk windows of log-mel frames. Every mel frame is
// computed once, as soon as its whole span has arrived (or at the end of the stream, with a zero
// margin of half a frame), and the frames equal those of the whole recording computed at once.
// Only the samples and frames that later windows still need are kept.
class Nemotron3StreamingFrontend {
public:
    static constexpr float preemph = 0.97f;
    static constexpr std::int64_t hop = 160;
    // The spectrogram's band count: every window frame holds this many values.
    static constexpr std::int64_t melBands = 128;

    // Refuses a configuration the windows cannot be cut with (Nemotron3Error invalidState).
    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    // melFeatures must equal melBands, chunkLen and subsamplingFactor be at least 1 and the contexts not
    // negative; otherwise Nemotron3Error invalidState naming the value.
    static void checkWindowing(const Nemotron3Config &config);

    // The log-mel settings shared with the whole-recording path; the pre-emphasis is the only
    // difference between the two.
    static std::unique_ptr<AudioMelSpectrogram> makeSpectrogram(float preemph);

    void reset();
    void appendAudio(std::span<const float> samples);
    // The next window once its core and whole right context exist; with `final`, whatever is left.
    std::optional<Nemotron3ChunkWindow> nextChunk(bool final);
    // The same window without moving past it: the caller calls advance() once the window has run, so
    // a failed run leaves it to be given again.
    std::optional<Nemotron3ChunkWindow> peekChunk(bool final);
    // Moves past the window the last peekChunk() gave; nothing when it gave none.
    void advance();

    const Nemotron3Config &config() const { return config_; }
    std::int64_t samplesReceived() const { return samplesReceived_; }
    std::int64_t melFramesComputed() const { return melFramesComputed_; }
    std::int64_t audioStart() const { return audioStart_; }
    std::int64_t melCacheStart() const { return melCacheStart_; }
    std::int64_t nextCoreMel() const { return nextCoreMel_; }
    std::size_t retainedSamples() const { return audio_.size(); }
    std::size_t retainedFrames() const;

private:
    void computeNewFrames(bool final);

    Nemotron3Config config_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::size_t melCacheOffset_ = 0; // values of melCache_ before this index are dropped frames
    std::int64_t melCacheStart_ = 0; // the frame at melCacheOffset_
    std::optional<std::int64_t> pendingCoreEnd_;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

} // namespace DuzezorEduzu
