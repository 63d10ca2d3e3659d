#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace DuzezorEduzu {

using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using platform::audio::SampleFormat;

namespace {

constexpr uint64_t kMaximumFrames = std::numeric_limits<uint32_t>::max();

AudioFormat monoFloat(double sampleRate) {
    return AudioFormat{sampleRate, 1, SampleFormat::float32, false};
}

bool isMonoFloat(const AudioFormat &format) {
    return format.channelCount == 1 && format.commonFormat == SampleFormat::float32 && !format.interleaved;
}

// ceil(to / from × frames), or none when it would not fit a 32-bit frame count.
std::optional<uint64_t> estimatedOutput(double from, double to, uint64_t frames) {
    const double estimate = std::ceil(to / from * static_cast<double>(frames));
    if (!(estimate <= static_cast<double>(kMaximumFrames)))
        return std::nullopt;
    return static_cast<uint64_t>(estimate);
}

// mono[i] = (1 / channels) × (sum of channels at i), single precision, channels added in order.
// Per frame, 0 plus each channel's sample in channel order (sampleAsFloat's values and sums),
// read straight from the planes: live intake is mostly interleaved 16-bit.
template <typename Sample, typename ToFloat>
void sumChannels(const PCMBuffer &buffer, uint32_t frames, float *mono, ToFloat toFloat) {
    const uint32_t channels = buffer.format().channelCount;
    const auto read = [](const uint8_t *bytes, size_t index) {
        Sample value;
        std::memcpy(&value, bytes + index * sizeof(Sample), sizeof value);
        return value;
    };
    if (buffer.format().interleaved) {
        const uint8_t *samples = buffer.plane(0);
        for (uint32_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
                sum += toFloat(read(samples, static_cast<size_t>(i) * channels + c));
            mono[i] = sum;
        }
        return;
    }
    std::fill(mono, mono + frames, 0.0f);
    for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t *samples = buffer.plane(c);
        for (uint32_t i = 0; i < frames; ++i)
            mono[i] += toFloat(read(samples, i));
    }
}

void mixToMono(const PCMBuffer &buffer, uint32_t frames, float *mono) {
    const uint32_t channels = buffer.format().channelCount;
    const float scale = 1.0f / static_cast<float>(channels);
    if (const float *first = buffer.floatChannelData(0)) {
        std::memcpy(mono, first, frames * sizeof(float));
        for (uint32_t c = 1; c < channels; ++c) {
            const float *channel = buffer.floatChannelData(c);
            for (uint32_t i = 0; i < frames; ++i)
                mono[i] += channel[i];
        }
    } else if (buffer.format().commonFormat == platform::audio::SampleFormat::int16) {
        sumChannels<int16_t>(buffer, frames, mono,
                             [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
    } else {
        sumChannels<float>(buffer, frames, mono, [](float v) { return v; });
    }
    if (channels > 1)
        for (uint32_t i = 0; i < frames; ++i)
            mono[i] = scale * mono[i];
}

} // namespace

AudioConverterError AudioConverterError::conversionFailed(const std::optional<std::string> &underlying) {
    return {Case::conversionFailed, "Audio conversion failed: " + underlying.value_or("Unknown error")};
}
AudioConverterError AudioConverterError::sampleBufferCopyFailed(int status) {
    return {Case::sampleBufferCopyFailed,
            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")"};
}
AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {Case::failedToCreateConverter, "Failed to create audio converter"};
}
AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Case::failedToCreateBuffer, "Failed to create conversion buffer"};
}
AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Case::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}
AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Case::failedToCreateSourceFormat,
            "Failed to create a source audio format description for CMSampleBuffer."};
}

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_("AudioConverter"), targetFormat_(targetFormat.value_or(monoFloat(16000))), debug_(debug) {
    // Output is always mono float; only the rate of a given format matters.
    targetFormat_ = monoFloat(targetFormat_.sampleRate);
    if (!targetFormat_.isValid())
        throw AudioConverterError::failedToCreateSourceFormat();
}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(monoFloat(sampleRate), debug) {}

std::string AudioConverter::formatDecimal(double value) {
    return StringUtils::formatDecimal(value);
}

std::vector<float> AudioConverter::resampleMono(const float *samples, size_t count, double sampleRate) const {
    if (!estimatedOutput(sampleRate, targetFormat_.sampleRate, count))
        throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> result;
    if (sampleRate == targetFormat_.sampleRate) {
        result.assign(samples, samples + count);
    } else if (count > 0) { // an empty block would only flush an empty filter
        try {
            platform::audio::Resampler resampler(sampleRate, targetFormat_.sampleRate);
            result.reserve(*estimatedOutput(sampleRate, targetFormat_.sampleRate, count));
            resampler.process(samples, count, result);
            resampler.flush(result);
        } catch (const platform::audio::AudioError &error) {
            throw AudioConverterError::conversionFailed(std::string(error.what()));
        }
    }
    logConversion(count, result.size());
    return result;
}

void AudioConverter::logConversion(uint64_t inputCount, size_t outputCount) const {
    if (debug_)
        logger_.debug("Audio conversion: " + std::to_string(inputCount) + " samples \u2192 " +
                      std::to_string(outputCount) + " samples, ratio: " +
                      formatDecimal(inputCount
                                        ? static_cast<double>(outputCount) / static_cast<double>(inputCount)
                                        : 0.0));
}

std::vector<float> AudioConverter::convertBuffer(const PCMBuffer &buffer) const {
    const AudioFormat &format = buffer.format();
    if (!format.isValid())
        throw AudioConverterError::failedToCreateConverter();
    if (format.channelCount >= 3)
        return linearResample(buffer);
    const uint32_t frames = buffer.frameLength();
    if (isMonoFloat(format))
        return resampleMono(buffer.floatChannelData(0), frames, format.sampleRate);
    std::vector<float> mono(frames);
    mixToMono(buffer, frames, mono.data());
    return resampleMono(mono.data(), frames, format.sampleRate);
}

std::vector<float> AudioConverter::linearResample(const PCMBuffer &buffer) const {
    const AudioFormat &format = buffer.format();
    if (!buffer.floatChannelData(0))
        throw AudioConverterError::failedToCreateBuffer();
    const uint32_t frames = buffer.frameLength();
    std::vector<float> mono(frames);
    mixToMono(buffer, frames, mono.data());
    if (format.sampleRate == targetFormat_.sampleRate)
        return mono;

    const double ratio = format.sampleRate / targetFormat_.sampleRate;
    const double outputCount = std::floor(static_cast<double>(frames) / ratio);
    if (!(outputCount <= static_cast<double>(kMaximumFrames)))
        throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> out(static_cast<size_t>(outputCount));
    for (size_t i = 0; i < out.size(); ++i) {
        const double position = ratio * static_cast<double>(i);
        const uint64_t k = static_cast<uint64_t>(position);
        const float f = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < frames)
            out[i] = (1.0f - f) * mono[k] + f * mono[k + 1];
        else if (k < frames)
            out[i] = mono[k];
        else
            out[i] = 0.0f;
    }
    if (debug_)
        logger_.debug("Manual resampling: " + std::to_string(format.channelCount) +
                      " channels \u2192 mono, " + formatDecimal(format.sampleRate) + "Hz \u2192 " +
                      formatDecimal(targetFormat_.sampleRate) + "Hz");
    return out;
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer &buffer) const {
    if (buffer.format() == targetFormat_) {
        const float *data = buffer.floatChannelData(0);
        if (buffer.frameLength() == 0 || !data)
            return {};
        return std::vector<float>(data, data + buffer.frameLength());
    }
    return convertBuffer(buffer);
}

std::vector<float> AudioConverter::resample(const std::vector<float> &samples, double sampleRate) const {
    if (samples.empty() || sampleRate == targetFormat_.sampleRate)
        return samples;
    if (!monoFloat(sampleRate).isValid())
        throw AudioConverterError::failedToCreateSourceFormat();
    return resampleMono(samples.data(), samples.size(), sampleRate);
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path &path) const {
    platform::audio::AudioFileReader reader(path);
    const AudioFormat format = reader.processingFormat();
    const double rate = format.sampleRate;
    const bool sameRate = rate == targetFormat_.sampleRate;

    std::vector<float> result;
    if (auto estimate = estimatedOutput(rate, targetFormat_.sampleRate, reader.estimatedLength()))
        // Room for the resampler's last few samples too, so the array never regrows at the end;
        // capped so that a lying header can't force a huge reserve.
        result.reserve(std::min<uint64_t>(*estimate + 1024, uint64_t{1} << 28));

    // About one second per block, never fewer than 4096 frames: memory is the result plus one block.
    // A block is never longer than the file says it is, so a short file whose header claims many
    // channels at a high rate costs a few kilobytes, not hundreds of megabytes.
    uint32_t blockLength = std::max<uint32_t>(4096, static_cast<uint32_t>(rate));
    if (const uint64_t length = reader.estimatedLength(); length > 0)
        blockLength =
            static_cast<uint32_t>(std::min<uint64_t>(blockLength, std::max<uint64_t>(4096, length)));
    auto block = PCMBuffer::make(format, blockLength);
    if (!block)
        throw AudioConverterError::failedToCreateBuffer();
    std::vector<float> mono(blockLength);
    std::optional<platform::audio::Resampler> resampler;
    uint64_t inputFrames = 0;
    try {
        if (!sameRate)
            resampler.emplace(rate, targetFormat_.sampleRate);
        for (;;) {
            const uint32_t got = reader.read(*block, blockLength);
            if (got == 0)
                break;
            inputFrames += got;
            if (!estimatedOutput(rate, targetFormat_.sampleRate, inputFrames))
                throw AudioConverterError::failedToCreateBuffer();
            mixToMono(*block, got, mono.data());
            if (resampler)
                resampler->process(mono.data(), got, result);
            else
                result.insert(result.end(), mono.begin(), mono.begin() + got);
        }
        if (resampler && inputFrames > 0)
            resampler->flush(result);
    } catch (const platform::audio::AudioError &error) {
        if (error.code() == platform::audio::AudioError::Code::resamplerFailed)
            throw AudioConverterError::conversionFailed(std::string(error.what()));
        throw;
    }
    if (!sameRate)
        logConversion(inputFrames, result.size());
    return result;
}

AudioConverter::Stream::Stream(const AudioConverter &converter) : converter_(converter) {}

AudioConverter::Stream::~Stream() = default;

std::vector<float> AudioConverter::Stream::convert(const PCMBuffer &buffer) {
    const AudioFormat &format = buffer.format();
    const double target = converter_.targetFormat_.sampleRate;
    // Only the band-limited road carries a filter across buffers; the other roads are exact per buffer.
    const bool filtered = format != converter_.targetFormat_ && format.isValid() && format.channelCount < 3 &&
                          format.sampleRate != target;
    if (!filtered && !format_ && held_.empty())
        return converter_.resampleBuffer(buffer);

    const uint32_t frames = buffer.frameLength();
    if (filtered && !estimatedOutput(format.sampleRate, target, frames))
        throw AudioConverterError::failedToCreateBuffer();
    // Samples of earlier buffers are never lost to this one's failure: they lead the next result.
    std::vector<float> result = std::move(held_);
    held_.clear();
    std::size_t ready = result.size();
    try {
        if (format_ && *format_ != format) {
            const std::vector<float> tail = finish();
            result.insert(result.end(), tail.begin(), tail.end());
            ready = result.size();
        }
        if (!filtered) {
            const std::vector<float> converted = converter_.resampleBuffer(buffer);
            result.insert(result.end(), converted.begin(), converted.end());
            return result;
        }
        if (frames == 0) // an empty block would drain the filter
            return result;
        if (!resampler_) {
            resampler_ = std::make_unique<platform::audio::Resampler>(format.sampleRate, target);
            format_ = format;
        }
        if (isMonoFloat(format)) {
            resampler_->process(buffer.floatChannelData(0), frames, result);
        } else {
            // Live buffers come every few milliseconds: the mix reuses one scratch block.
            if (mono_.size() < frames)
                mono_.resize(frames);
            mixToMono(buffer, frames, mono_.data());
            resampler_->process(mono_.data(), frames, result);
            if (mono_.capacity() > (std::size_t{1} << 16))
                std::vector<float>().swap(mono_); // a live buffer's worth is kept, not a whole file's
        }
    } catch (const platform::audio::AudioError &error) {
        dropResampler();
        result.resize(ready);
        held_ = std::move(result);
        throw AudioConverterError::conversionFailed(std::string(error.what()));
    } catch (...) {
        dropResampler();
        result.resize(ready);
        held_ = std::move(result);
        throw;
    }
    converter_.logConversion(frames, result.size() - ready);
    return result;
}

std::vector<float> AudioConverter::Stream::finish() {
    std::vector<float> tail = std::move(held_);
    held_.clear();
    if (resampler_) {
        try {
            resampler_->flush(tail);
        } catch (const platform::audio::AudioError &error) {
            dropResampler();
            throw AudioConverterError::conversionFailed(std::string(error.what()));
        }
    }
    dropResampler();
    return tail;
}

void AudioConverter::Stream::dropResampler() {
    resampler_.reset();
    format_.reset();
}

void AudioConverter::Stream::reset() {
    dropResampler();
    held_.clear();
}

} // namespace DuzezorEduzu
