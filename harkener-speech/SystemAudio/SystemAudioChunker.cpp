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

// Averages the channels of each frame into `mono`, one channel at a time so the loops stay simple.
template <class Sample>
void chunkerDownmix(const AudioFormat &format, const void *const *planes, uint32_t frames,
                    std::vector<float> &mono) {
    const uint32_t channels = format.channelCount;
    mono.resize(frames);
    float *out = mono.data();
    if (channels <= 2) {
        // The usual layouts in one pass.
        const Sample *first = static_cast<const Sample *>(planes[0]);
        if (channels == 1) {
            for (uint32_t f = 0; f < frames; ++f)
                out[f] = chunkerSampleValue(first[f]);
        } else if (format.interleaved) {
            for (uint32_t f = 0; f < frames; ++f)
                out[f] = (chunkerSampleValue(first[2 * size_t(f)]) +
                          chunkerSampleValue(first[2 * size_t(f) + 1])) *
                         0.5f;
        } else {
            const Sample *second = static_cast<const Sample *>(planes[1]);
            for (uint32_t f = 0; f < frames; ++f)
                out[f] = (chunkerSampleValue(first[f]) + chunkerSampleValue(second[f])) * 0.5f;
        }
        return;
    }
    std::fill(out, out + frames, 0.0f);
    for (uint32_t c = 0; c < channels; ++c) {
        const Sample *in = format.interleaved ? static_cast<const Sample *>(planes[0]) + c
                                              : static_cast<const Sample *>(planes[c]);
        const size_t stride = format.interleaved ? channels : 1;
        for (uint32_t f = 0; f < frames; ++f)
            out[f] += chunkerSampleValue(in[size_t(f) * stride]);
    }
    const float scale = 1.0f / static_cast<float>(channels);
    for (uint32_t f = 0; f < frames; ++f)
        out[f] *= scale;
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
    const float *source = converted_.data();
    size_t left = converted_.size();
    while (left > 0) {
        const size_t base = pending_.size();
        const size_t take = std::min(left, chunk_ - base);
        pending_.resize(base + take);
        int16_t *target = pending_.data() + base;
        float peak = peak_;
        for (size_t k = 0; k < take; ++k) {
            const float u = source[k];
            // Out of range or not a number counts as full scale.
            const bool inRange = u >= -1.0f && u < 1.0f;
            peak = std::max(peak, inRange ? std::fabs(u) : 1.0f);
            const float clipped = inRange ? u : (u < -1.0f ? -1.0f : 1.0f);
            target[k] = static_cast<int16_t>(clipped < 0 ? clipped * 32768.0f : clipped * 32767.0f);
        }
        peak_ = peak;
        source += take;
        left -= take;
        if (pending_.size() == chunk_) {
            emit_(pending_, peak_);
            pending_.clear();
            peak_ = 0;
        }
    }
}

} // namespace harkener
