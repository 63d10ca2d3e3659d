#include "harkener-speech/SystemAudio/SystemAudioChunker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>

namespace harkener {

namespace {

using platform::audio::AudioFormat;
using platform::audio::SampleFormat;

template <class Sample> float chunkerSampleValue(Sample s) {
    if constexpr (std::is_same_v<Sample, float>)
        return s;
    else
        return static_cast<float>(s) / 32768.0f;
}

// Averages the channels of each frame into `mono`.
template <class Sample>
void chunkerDownmix(const AudioFormat &format, const void *const *planes, uint32_t frames,
                    std::vector<float> &mono) {
    const uint32_t channels = format.channelCount;
    mono.resize(frames);
    if (channels == 1) {
        const auto *in = static_cast<const Sample *>(planes[0]);
        for (uint32_t f = 0; f < frames; ++f)
            mono[f] = chunkerSampleValue(in[f]);
        return;
    }
    const float scale = 1.0f / static_cast<float>(channels);
    for (uint32_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c) {
            const Sample s = format.interleaved
                                 ? static_cast<const Sample *>(planes[0])[size_t(f) * channels + c]
                                 : static_cast<const Sample *>(planes[c])[f];
            sum += chunkerSampleValue(s);
        }
        mono[f] = sum * scale;
    }
}

} // namespace

size_t SystemAudioChunker::chunkSamples(int64_t chunkMs) {
    const int64_t samples = chunkMs > 0 ? chunkMs * 16 : 0;
    return std::max<size_t>(kMinimumChunk, static_cast<size_t>(samples));
}

SystemAudioChunker::SystemAudioChunker(int64_t chunkMs, Emit emit)
    : chunk_(chunkSamples(chunkMs)), emit_(std::move(emit)) {
    pending_.reserve(chunk_);
}

SystemAudioChunker::~SystemAudioChunker() = default;

bool SystemAudioChunker::prepare(const AudioFormat &format) {
    if (resampler_ && inFormat_ == format)
        return true;
    // A new format gets a new resampler; samples already pending stay.
    inFormat_ = format;
    resampler_.reset();
    if (!format.isValid())
        return false;
    try {
        resampler_ = std::make_unique<platform::audio::Resampler>(format.sampleRate, kOutputRate);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

void SystemAudioChunker::push(const platform::audio::PCMBuffer &buffer) {
    const void *planes[platform::audio::AudioFormat::kMaximumChannelCount] = {};
    for (size_t i = 0; i < buffer.planeCount(); ++i)
        planes[i] = buffer.plane(i);
    push(buffer.format(), planes, buffer.frameLength());
}

void SystemAudioChunker::push(const AudioFormat &format, const void *const *planes, uint32_t frames) {
    if (!prepare(format) || frames == 0)
        return;
    if (format.commonFormat == SampleFormat::float32)
        chunkerDownmix<float>(format, planes, frames, mono_);
    else
        chunkerDownmix<int16_t>(format, planes, frames, mono_);
    converted_.clear();
    try {
        resampler_->process(mono_.data(), mono_.size(), converted_);
    } catch (const std::exception &) {
        return; // the buffer is dropped
    }
    for (const float u : converted_) {
        // Out of range or not a number counts as full scale.
        const float level = (u >= -1.0f && u < 1.0f) ? std::fabs(u) : 1.0f;
        peak_ = std::max(peak_, level);
        float clipped = u;
        if (u < -1.0f)
            clipped = -1.0f;
        else if (!(u < 1.0f))
            clipped = 1.0f;
        const float scaled = clipped < 0 ? clipped * 32768.0f : clipped * 32767.0f;
        pending_.push_back(static_cast<int16_t>(scaled));
        if (pending_.size() == chunk_) {
            emit_(pending_, peak_);
            pending_.clear();
            peak_ = 0;
        }
    }
}

} // namespace harkener
