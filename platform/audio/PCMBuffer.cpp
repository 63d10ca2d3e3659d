#include "platform/audio/PCMBuffer.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace platform::audio {

bool AudioFormat::isValid() const {
    return std::isfinite(sampleRate) && sampleRate >= kMinimumSampleRate &&
           sampleRate <= kMaximumSampleRate && channelCount >= 1 && channelCount <= kMaximumChannelCount;
}

std::string AudioFormat::description() const {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%g", sampleRate);
    return std::to_string(channelCount) + " ch, " + rate + " Hz, " +
           (commonFormat == SampleFormat::float32 ? "Float32" : "Int16") +
           (interleaved ? ", interleaved" : ", deinterleaved");
}

PCMBuffer::PCMBuffer(const AudioFormat &format, uint32_t capacity)
    : format_(format), frameCapacity_(capacity) {
    const size_t perPlane = format.interleaved ? format.channelCount : 1;
    const size_t planes = format.interleaved ? 1 : format.channelCount;
    planes_.assign(planes,
                   std::vector<uint8_t>(static_cast<size_t>(capacity) * perPlane * format.bytesPerSample()));
}

std::optional<PCMBuffer> PCMBuffer::make(const AudioFormat &format, uint64_t frameCapacity) {
    if (!format.isValid() || frameCapacity > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    try {
        return PCMBuffer(format, static_cast<uint32_t>(frameCapacity));
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

void PCMBuffer::setFrameLength(uint32_t frames) {
    frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_;
}

float *PCMBuffer::floatChannelData(uint32_t channel) {
    if (format_.commonFormat != SampleFormat::float32 || format_.interleaved || channel >= planes_.size())
        return nullptr;
    return reinterpret_cast<float *>(planes_[channel].data());
}

const float *PCMBuffer::floatChannelData(uint32_t channel) const {
    return const_cast<PCMBuffer *>(this)->floatChannelData(channel);
}

float PCMBuffer::sampleAsFloat(uint32_t channel, uint32_t frame) const {
    const size_t plane = format_.interleaved ? 0 : channel;
    const size_t index =
        format_.interleaved ? static_cast<size_t>(frame) * format_.channelCount + channel : frame;
    const uint8_t *bytes = planes_[plane].data() + index * format_.bytesPerSample();
    if (format_.commonFormat == SampleFormat::float32) {
        float value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    int16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<float>(value) / 32768.0f;
}

} // namespace platform::audio
