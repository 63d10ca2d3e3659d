#pragma once
#include "platform/audio/PCMBuffer.h"
#include "platform/audio/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace harkener {

// Turns captured computer sound of any PCM format into 16 kHz mono signed 16-bit chunks of a
// fixed length, each with the peak level of its own samples. One capture thread pushes; the
// callback runs on it.
class SystemAudioChunker {
public:
    using Emit = std::function<void(const std::vector<int16_t> &samples, float peak)>;

    static constexpr double kOutputRate = 16000;
    static constexpr size_t kMinimumChunk = 160;

    // Samples per chunk: max(160, chunkMs × 16); callers keep chunkMs within that fitting 32 bits.
    static size_t chunkSamples(int64_t chunkMs);

    SystemAudioChunker(int64_t chunkMs, Emit emit);
    ~SystemAudioChunker();

    void push(const platform::audio::PCMBuffer &buffer);
    // The same from memory the caller owns: one plane per channel when not interleaved, else one.
    void push(const platform::audio::AudioFormat &format, const void *const *planes, uint32_t frames);

    size_t chunk() const { return chunk_; }
    size_t pendingCount() const { return pending_.size(); }

private:
    bool prepare(const platform::audio::AudioFormat &format);

    size_t chunk_;
    Emit emit_;
    std::optional<platform::audio::AudioFormat> inFormat_;
    std::unique_ptr<platform::audio::Resampler> resampler_;
    std::vector<int16_t> pending_;
    float peak_ = 0; // of the samples in `pending_`
    std::vector<float> mono_;
    std::vector<float> converted_;
};

} // namespace harkener
