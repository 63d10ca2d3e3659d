#include "DuzezorEduzu/Diarizer/SourceRateStream.h"

#include <algorithm>

#include "platform/audio/PCMBuffer.h"

namespace DuzezorEduzu {

SourceRateStream::SourceRateStream(double targetSampleRate) : converter_(targetSampleRate) {}

std::vector<float> SourceRateStream::convert(std::span<const float> samples,
                                             std::optional<double> sourceSampleRate) {
    const double target = converter_.targetFormat().sampleRate;
    if (!sourceSampleRate || *sourceSampleRate == target) {
        std::vector<float> result = stream_.finish();
        result.insert(result.end(), samples.begin(), samples.end());
        return result;
    }
    if (samples.empty()) // nothing to convert: the rate is never looked at
        return {};
    const platform::audio::AudioFormat format{*sourceSampleRate, 1, platform::audio::SampleFormat::float32,
                                              false};
    if (!format.isValid())
        throw AudioConverterError::failedToCreateSourceFormat();
    auto buffer = platform::audio::PCMBuffer::make(format, samples.size());
    if (!buffer)
        throw AudioConverterError::failedToCreateBuffer();
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return stream_.convert(*buffer);
}

std::vector<float> SourceRateStream::finish() {
    return stream_.finish();
}

void SourceRateStream::reset() {
    stream_.reset();
}

} // namespace DuzezorEduzu
