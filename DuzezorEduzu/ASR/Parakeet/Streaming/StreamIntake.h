#pragma once
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/PCMBuffer.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// A live stream's intake, the one every streaming recogniser takes its audio through: the caller's
// buffers checked, converted to 16 kHz mono through one resampler per stream, and the samples that wait
// for decoding. The resampler holds the last few milliseconds of every buffer back; those belong to the
// samples behind them, so the two start a new stream together (startStream) and are never emptied apart.
//
// No lock of its own: its owner guards it with the lock that guards the samples.
class StreamIntake {
public:
    // Full scale is 1 and 16-bit values handed over as floats reach 32768. Well past this the features
    // of a window overflow to infinity and every later chunk fails with them.
    static constexpr float sampleLimit = 65536.0f;
    // A stream's waiting audio stays far below this (about 4.6 hours of 16 kHz audio); a count that would
    // pass it is refused (std::length_error) before anything is allocated.
    static constexpr std::size_t maxSamples = std::size_t{1} << 28;

    StreamIntake();
    ~StreamIntake();
    StreamIntake(const StreamIntake &) = delete;
    StreamIntake &operator=(const StreamIntake &) = delete;

    // Checks the buffer and appends its converted samples; returns what was appended (valid until the
    // next change). A NaN, an infinity or a sample beyond ±sampleLimit refuses the whole buffer with
    // ASRError::processingFailed naming it, before the resampler sees it; nothing is appended and the
    // stream goes on with the next buffer. A conversion failure is thrown unchanged.
    std::span<const float> append(const platform::audio::PCMBuffer &buffer);
    // Samples already at 16 kHz mono, after the resampler's tail; checked as above.
    std::span<const float> append(std::span<const float> samples);
    // The resampler's held-back tail joins the samples; the next buffer opens a new resampler.
    std::span<const float> flushResampler();
    // `count` zero samples behind everything appended so far, the resampler's tail first.
    void appendSilence(std::size_t count);
    // Zero samples behind the waiting ones (padding of a last chunk), taken back with removeBack.
    void pad(std::size_t count);
    void removeBack(std::size_t count);

    // A new stream: the waiting samples and the resampler's held audio go together.
    void startStream();

    // The samples waiting to be decoded.
    std::size_t size() const { return values_.size() - start_; }
    bool empty() const { return size() == 0; }
    const float *data() const { return values_.data() + start_; }
    std::span<const float> view() const { return {data(), size()}; }
    std::vector<float>::const_iterator begin() const {
        return values_.begin() + static_cast<std::ptrdiff_t>(start_);
    }
    std::vector<float>::const_iterator end() const { return values_.end(); }
    std::vector<float> copy() const { return {begin(), end()}; }

    // Decoded samples leave the front. consume() only moves the start, so a view taken before stays
    // valid; compact() moves the rest down once more than `keepUpTo` were consumed and they outweigh
    // what waits, so each sample moves at most once on average.
    void consume(std::size_t count);
    void compact(std::size_t keepUpTo = 0);
    void dropFront(std::size_t count) {
        consume(count);
        compact();
    }
    // Consumed samples still held in memory.
    std::size_t consumed() const { return start_; }

    // The refusal append() makes, for samples that reach a stream without a buffer.
    static void requireTakeable(std::span<const float> samples);
    // What that refusal says of the samples, or nothing when they are takeable; for the streaming
    // families that refuse with errors of their own (the diarizers).
    static std::optional<std::string> untakeable(std::span<const float> samples);
    // One whole recording at once (no stream), through a converter of its own.
    static std::vector<float> convertWhole(const platform::audio::PCMBuffer &buffer);

private:
    std::span<const float> appendChecked(std::vector<float> samples);
    void requireRoom(std::size_t count) const;

    AudioConverter converter_;
    AudioConverter::Stream resampler_{converter_};
    std::vector<float> values_;
    std::size_t start_ = 0; // values before it are consumed
};

} // namespace DuzezorEduzu
