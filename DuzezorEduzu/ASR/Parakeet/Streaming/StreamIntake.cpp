#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

struct FarSample {
    std::size_t frame = 0;
    std::uint32_t channel = 0;
    float value = 0.0f;
};

std::optional<FarSample> firstFarSample(std::span<const float> samples, std::size_t stride,
                                        std::uint32_t channels) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (!(std::fabs(samples[i]) <= StreamIntake::sampleLimit))
            return FarSample{i / stride, static_cast<std::uint32_t>(i % channels), samples[i]};
    return std::nullopt;
}

std::string refusalOf(const FarSample &far) {
    // A NaN or an infinity keeps the message every recogniser has always given for it.
    if (!std::isfinite(far.value))
        return "Audio samples must be finite numbers";
    char value[32];
    std::snprintf(value, sizeof value, "%g", static_cast<double>(far.value));
    return "Audio sample " + std::string(value) + " at frame " + std::to_string(far.frame) + " of channel " +
           std::to_string(far.channel) + " is beyond ±65536; the buffer is refused";
}

[[noreturn]] void refuse(const FarSample &far) {
    throw ASRError::processingFailed(refusalOf(far));
}

// Float buffers only: integer samples are within full scale by construction.
void requireTakeableBuffer(const platform::audio::PCMBuffer &buffer) {
    const platform::audio::AudioFormat &format = buffer.format();
    if (format.commonFormat != platform::audio::SampleFormat::float32)
        return;
    const std::size_t frames = buffer.frameLength();
    if (format.interleaved) {
        const auto *samples = reinterpret_cast<const float *>(buffer.plane(0));
        const std::uint32_t channels = std::max<std::uint32_t>(format.channelCount, 1);
        if (const auto far = firstFarSample({samples, frames * channels}, channels, channels))
            refuse(*far);
        return;
    }
    for (std::uint32_t channel = 0; channel < format.channelCount; ++channel)
        if (auto far = firstFarSample({buffer.floatChannelData(channel), frames}, 1, 1)) {
            far->channel = channel;
            refuse(*far);
        }
}

} // namespace

StreamIntake::StreamIntake() = default;
StreamIntake::~StreamIntake() = default;

void StreamIntake::requireTakeable(std::span<const float> samples) {
    if (const auto far = firstFarSample(samples, 1, 1))
        refuse(*far);
}

std::optional<std::string> StreamIntake::untakeable(std::span<const float> samples) {
    if (const auto far = firstFarSample(samples, 1, 1))
        return refusalOf(*far);
    return std::nullopt;
}

std::span<const float> StreamIntake::append(const platform::audio::PCMBuffer &buffer) {
    // Refused before the resampler sees it, or its held-back part would come out with the next buffer.
    requireTakeableBuffer(buffer);
    std::vector<float> samples = resampler_.convert(buffer);
    if (!allSamplesFinite(samples) || firstFarSample(samples, 1, 1)) {
        // The filter rang past the limit or overflowed: its state is spoilt too.
        resampler_.reset();
        requireTakeable(samples);
    }
    return appendChecked(std::move(samples));
}

std::span<const float> StreamIntake::append(std::span<const float> samples) {
    requireTakeable(samples);
    std::vector<float> together = resampler_.finish();
    together.insert(together.end(), samples.begin(), samples.end());
    return appendChecked(std::move(together));
}

std::span<const float> StreamIntake::flushResampler() {
    return appendChecked(resampler_.finish());
}

std::span<const float> StreamIntake::appendChecked(std::vector<float> samples) {
    requireRoom(samples.size());
    const std::size_t from = values_.size();
    values_.insert(values_.end(), samples.begin(), samples.end());
    return std::span<const float>(values_).subspan(from);
}

void StreamIntake::appendSilence(std::size_t count) {
    // The tail is the stream's own audio: it stays even when the silence cannot be made room for.
    flushResampler();
    pad(count);
}

void StreamIntake::pad(std::size_t count) {
    requireRoom(count);
    values_.insert(values_.end(), count, 0.0f);
}

void StreamIntake::removeBack(std::size_t count) {
    values_.resize(values_.size() - std::min(count, size()));
}

void StreamIntake::startStream() {
    resampler_.reset();
    values_.clear();
    start_ = 0;
}

void StreamIntake::consume(std::size_t count) {
    start_ += std::min(count, size());
}

void StreamIntake::compact(std::size_t keepUpTo) {
    if (start_ == 0 || start_ <= keepUpTo || start_ < size())
        return;
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
}

void StreamIntake::requireRoom(std::size_t count) const {
    if (count > maxSamples - std::min(size(), maxSamples))
        throw std::length_error("StreamIntake: count " + std::to_string(count) + " with " +
                                std::to_string(size()) + " samples waiting passes " + std::to_string(maxSamples));
}

std::vector<float> StreamIntake::convertWhole(const platform::audio::PCMBuffer &buffer) {
    const AudioConverter converter;
    return converter.resampleBuffer(buffer);
}

} // namespace DuzezorEduzu
