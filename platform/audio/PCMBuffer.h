#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

enum class SampleFormat { float32, int16 };

// The shape of PCM audio: rate, channels, sample type and whether channels are interleaved.
struct AudioFormat {
    double sampleRate = 16000;
    uint32_t channelCount = 1;
    SampleFormat commonFormat = SampleFormat::float32;
    bool interleaved = false;

    // Rates outside this range are refused as absurd rather than resampled into huge or empty arrays.
    static constexpr double kMinimumSampleRate = 1.0;
    static constexpr double kMaximumSampleRate = 1536000.0;
    static constexpr uint32_t kMaximumChannelCount = 64;

    bool isValid() const;
    size_t bytesPerSample() const { return commonFormat == SampleFormat::float32 ? 4 : 2; }
    std::string description() const; // e.g. "2 ch, 44100 Hz, Float32, deinterleaved"

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// A block of PCM audio with room for `frameCapacity` frames, `frameLength` of them valid.
// Non-interleaved formats keep one plane per channel; interleaved formats keep one plane.
class PCMBuffer {
public:
    // None when the format is invalid or the capacity does not fit 32 bits.
    static std::optional<PCMBuffer> make(const AudioFormat &format, uint64_t frameCapacity);

    const AudioFormat &format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    void setFrameLength(uint32_t frames);

    size_t planeCount() const { return planes_.size(); }
    uint8_t *plane(size_t index) { return planes_[index].data(); }
    const uint8_t *plane(size_t index) const { return planes_[index].data(); }

    // Channel samples of a non-interleaved float32 buffer; nullptr for any other layout.
    float *floatChannelData(uint32_t channel);
    const float *floatChannelData(uint32_t channel) const;

    // Sample of one channel at one frame as a float, whatever the layout (int16 is scaled by 1/32768).
    float sampleAsFloat(uint32_t channel, uint32_t frame) const;

private:
    PCMBuffer(const AudioFormat &format, uint32_t capacity);

    AudioFormat format_;
    uint32_t frameCapacity_ = 0;
    uint32_t frameLength_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
};

} // namespace platform::audio
