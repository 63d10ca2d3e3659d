#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/AudioError.h"
#include "platform/sys/HostInfo.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace DuzezorEduzu;
using namespace testsupport;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using platform::audio::SampleFormat;

namespace {

// Collects debug lines of the "AudioConverter" category.
struct ConverterLog : test_support::LogCapture {
    ConverterLog() : test_support::LogCapture("AudioConverter") {}
};

PCMBuffer planarBuffer(double rate, const std::vector<std::vector<float>> &channels) {
    auto buffer = PCMBuffer::make(
        AudioFormat{rate, static_cast<uint32_t>(channels.size()), SampleFormat::float32, false},
        channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData(static_cast<uint32_t>(c)));
    buffer->setFrameLength(static_cast<uint32_t>(channels[0].size()));
    return *buffer;
}

// Counts sign changes, a rough frequency check that survives resampling.
size_t zeroCrossings(const std::vector<float> &samples, size_t from, size_t to) {
    size_t count = 0;
    for (size_t i = from + 1; i < to; ++i)
        count += (samples[i - 1] < 0) != (samples[i] < 0);
    return count;
}

TEST(AudioConverter, FilesOfEveryEncodingBecomeSixteenKilohertzMono) {
    AudioFixtureFolder folder;
    const AudioConverter converter;
    const int rate = 48000;
    const auto tone = makeTone(500, rate, rate * 2, 0.4f); // same in both channels: the mean is the tone
    for (const auto encoding :
         {AudioEncoding::wav16, AudioEncoding::flac, AudioEncoding::mp3, AudioEncoding::aacM4a}) {
        const auto path = folder / ("stereo" + extensionFor(encoding));
        encodeAudioFile(path, {tone, tone}, rate, encoding);
        SCOPED_TRACE(path.string());
        const auto out = converter.resampleAudioFile(path);
        // About a third of the frames; lossy codecs add up to a few thousand frames of delay and padding.
        const bool lossless = encoding == AudioEncoding::wav16 || encoding == AudioEncoding::flac;
        EXPECT_NEAR(static_cast<double>(out.size()), 32000.0, lossless ? 2.0 : 1000.0);
        EXPECT_NEAR(rms(out.data() + 4000, 16000), 0.4 / std::sqrt(2.0), lossless ? 2e-3 : 0.02);
        // 500 Hz: 1000 sign changes per second.
        EXPECT_NEAR(static_cast<double>(zeroCrossings(out, 4000, 20000)), 1000.0, 4.0);
    }
}

TEST(AudioConverter, SixChannelBufferTakesTheExactLinearRoad) {
    const size_t frames = 4801;
    std::vector<std::vector<float>> channels;
    for (uint32_t c = 0; c < 6; ++c)
        channels.push_back(makeNoise(frames, c + 1));
    std::vector<float> mean(frames);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (const auto &channel : channels)
            sum += channel[i];
        mean[i] = (1.0f / 6.0f) * sum;
    }

    ConverterLog log;
    const AudioConverter converter(std::nullopt, true);
    const auto out = converter.resampleBuffer(planarBuffer(48000, channels));
    ASSERT_EQ(out.size(), frames / 3);
    for (size_t i = 0; i < out.size(); ++i) {
        // The ratio is exactly 3, so every position lands on an input frame with no fraction.
        ASSERT_EQ(out[i], mean[3 * i]) << i;
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz");

    log.clear();
    const auto same = converter.resampleBuffer(planarBuffer(16000, channels));
    EXPECT_EQ(same, mean);
    EXPECT_TRUE(log.lines().empty());

    // A fractional ratio interpolates between neighbours; the tail holds the last frame.
    const auto odd = AudioConverter(24000.0).resampleBuffer(planarBuffer(44100, channels));
    const double ratio = 44100.0 / 24000.0;
    ASSERT_EQ(odd.size(), static_cast<size_t>(std::floor(frames / ratio)));
    for (size_t i = 0; i < odd.size(); ++i) {
        const double p = ratio * static_cast<double>(i);
        const size_t k = static_cast<size_t>(p);
        const float f = static_cast<float>(p - static_cast<double>(k));
        const float expected = k + 1 < frames ? (1.0f - f) * mean[k] + f * mean[k + 1] : mean[k];
        ASSERT_EQ(odd[i], expected) << i;
    }
}

TEST(AudioConverter, BufferRoads) {
    const AudioConverter converter;
    // Already in the target format: a plain copy.
    const auto samples = makeNoise(1000);
    EXPECT_EQ(converter.resampleBuffer(planarBuffer(16000, {samples})), samples);
    EXPECT_TRUE(converter.resampleBuffer(*PCMBuffer::make(converter.targetFormat(), 10)).empty());

    // Interleaved 16-bit stereo at 32 kHz: averaged and resampled.
    auto pcm = PCMBuffer::make(AudioFormat{32000, 2, SampleFormat::int16, true}, 32000);
    auto *data = reinterpret_cast<int16_t *>(pcm->plane(0));
    const auto tone = makeTone(250, 32000, 32000, 0.5f);
    for (size_t i = 0; i < tone.size(); ++i) {
        data[2 * i] = static_cast<int16_t>(tone[i] * 32767);
        data[2 * i + 1] = static_cast<int16_t>(tone[i] * 16383);
    }
    pcm->setFrameLength(32000);
    const auto out = converter.resampleBuffer(*pcm);
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 2.0);
    EXPECT_NEAR(rms(out.data() + 1000, 14000), 0.375 / std::sqrt(2.0), 2e-3);

    // Three channels of 16-bit data have no float channels for the linear road.
    auto three = PCMBuffer::make(AudioFormat{48000, 3, SampleFormat::int16, false}, 10);
    three->setFrameLength(10);
    try {
        converter.resampleBuffer(*three);
        FAIL();
    } catch (const AudioConverterError &error) {
        EXPECT_EQ(error.errorCase(), AudioConverterError::Case::failedToCreateBuffer);
    }
}

TEST(AudioConverter, EveryLayoutMixesToTheMeanOfItsSamples) {
    const AudioConverter converter;
    const uint32_t frames = 1001;
    const auto noise = makeNoise(2 * frames, 11, 0.9f);
    for (const auto &[format, channels] : std::vector<std::pair<SampleFormat, bool>>{
             {SampleFormat::int16, true}, {SampleFormat::int16, false}, {SampleFormat::float32, true}}) {
        for (const uint32_t count : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << (format == SampleFormat::int16 ? "int16 " : "float32 ")
                                              << (channels ? "interleaved " : "planar ") << count);
            auto buffer = PCMBuffer::make(AudioFormat{16000, count, format, channels}, frames);
            for (uint32_t c = 0; c < count; ++c)
                for (uint32_t i = 0; i < frames; ++i) {
                    const float value = noise[(c * 7 + i) % noise.size()];
                    const size_t index = channels ? static_cast<size_t>(i) * count + c : i;
                    uint8_t *plane = buffer->plane(channels ? 0 : c);
                    if (format == SampleFormat::int16) {
                        const auto sample = static_cast<int16_t>(value * 32767);
                        std::memcpy(plane + 2 * index, &sample, 2);
                    } else {
                        std::memcpy(plane + 4 * index, &value, 4);
                    }
                }
            buffer->setFrameLength(frames);
            std::vector<float> expected(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                float sum = 0.0f;
                for (uint32_t c = 0; c < count; ++c)
                    sum += buffer->sampleAsFloat(c, i);
                expected[i] = (1.0f / static_cast<float>(count)) * sum;
            }
            EXPECT_EQ(converter.resampleBuffer(*buffer), expected);
        }
    }
}

TEST(AudioConverter, ArrayRoad) {
    ConverterLog log;
    const AudioConverter converter(std::nullopt, true);
    const auto samples = makeNoise(777);
    EXPECT_EQ(converter.resample(samples, 16000), samples);
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    EXPECT_TRUE(log.lines().empty());

    const auto up = converter.resample(makeTone(200, 8000, 8000), 8000);
    EXPECT_NEAR(static_cast<double>(up.size()), 16000.0, 2.0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Audio conversion: 8000 samples \u2192 ", 0), 0u) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(" samples, ratio: 2"), std::string::npos) << log.lines()[0];

    for (const double rate : {0.0, -8000.0, std::nan(""), HUGE_VAL, 1e12}) {
        try {
            converter.resample(samples, rate);
            FAIL() << rate;
        } catch (const AudioConverterError &error) {
            EXPECT_EQ(error.errorCase(), AudioConverterError::Case::failedToCreateSourceFormat) << rate;
        }
    }
    EXPECT_THROW(AudioConverter(0.0), AudioConverterError);
}

TEST(AudioConverter, FileEdgeCasesAndFailures) {
    AudioFixtureFolder folder;
    const AudioConverter converter;
    writeBytes(folder / "no-frames.wav", wavBytes16({std::vector<float>{}}, 44100));
    EXPECT_TRUE(converter.resampleAudioFile(folder / "no-frames.wav").empty());

    // Bad input: the reader's own error, never a crash or an empty success.
    writeBytes(folder / "empty.wav", {});
    writeBytes(folder / "text.wav", std::vector<uint8_t>(300, 'x'));
    for (const char *name : {"empty.wav", "text.wav", "missing.flac"})
        EXPECT_THROW(converter.resampleAudioFile(folder / name), platform::audio::AudioError) << name;

    // A six-channel file reduces to mono by the channel mean, then resamples.
    std::vector<std::vector<float>> six(6, makeSilence(48000));
    six[0] = makeTone(300, 48000, 48000, 0.6f);
    six[3] = makeTone(300, 48000, 48000, 0.6f);
    encodeAudioFile(folder / "six.flac", six, 48000, AudioEncoding::flac);
    const auto mixed = converter.resampleAudioFile(folder / "six.flac");
    EXPECT_NEAR(static_cast<double>(mixed.size()), 16000.0, 2.0);
    EXPECT_NEAR(rms(mixed.data() + 1000, 14000), 0.2 / std::sqrt(2.0), 2e-3);
}

// A file is read in blocks of about a second, but never longer than the file: a 10 ms file whose header
// claims 64 channels at the highest rate would otherwise cost a 400 MB block.
TEST(AudioConverter, AShortFileWithAWideFastHeaderIsReadInAShortBlock) {
    AudioFixtureFolder folder;
    std::vector<std::vector<float>> channels(64, makeSilence(15360));
    channels[0] = makeTone(4000, 1536000, 15360, 0.64f);
    writeBytes(folder / "wide.wav", wavBytes16(channels, 1536000));
    // Writing 5 resets the process's peak resident size to its current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = platform::sys::peakResidentMemoryBytes();
    const auto samples = AudioConverter().resampleAudioFile(folder / "wide.wav");
    const auto after = platform::sys::peakResidentMemoryBytes();
    EXPECT_NEAR(static_cast<double>(samples.size()), 160.0, 2.0);
    EXPECT_NEAR(rms(samples.data() + 20, 120), 0.01 / std::sqrt(2.0), 2e-3);
    ASSERT_TRUE(before && after);
    EXPECT_LT(*after - *before, 64u << 20) << "peak grew from " << *before << " to " << *after;
}

TEST(AudioConverter, ACutOffWavIsReadToItsLastWholeFrameButACutOffFlacFails) {
    AudioFixtureFolder folder;
    const AudioConverter converter;
    const auto tone = makeTone(300, 44100, 44100 * 5);
    // Cut-off copies: many one-second blocks decode before the missing part is noticed.
    const auto wav = wavBytes16({tone, tone}, 44100);
    writeBytes(folder / "cut.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + 44 + 4 * 44100 * 4));
    writeBytes(folder / "cut-mid-frame.wav",
               std::vector<uint8_t>(wav.begin(), wav.begin() + 44 + 4 * 44100 * 4 + 3));
    for (const char *name : {"cut.wav", "cut-mid-frame.wav"}) {
        const auto samples = converter.resampleAudioFile(folder / name);
        EXPECT_NEAR(static_cast<double>(samples.size()), 4 * 16000.0, 2.0) << name;
    }

    // A FLAC stream announces its length in its own header and is not a recording's WAV.
    encodeAudioFile(folder / "whole.flac", {tone}, 44100, AudioEncoding::flac);
    auto flac = readBytes(folder / "whole.flac");
    flac.resize(flac.size() * 2 / 3);
    writeBytes(folder / "cut.flac", flac);
    try {
        converter.resampleAudioFile(folder / "cut.flac");
        ADD_FAILURE() << "cut.flac converted without an error";
    } catch (const platform::audio::AudioError &error) {
        EXPECT_EQ(error.code(), platform::audio::AudioError::Code::readFailed);
        EXPECT_NE(std::string(error.what()).find("truncated"), std::string::npos) << error.what();
    }
}

TEST(AudioConverter, FormatDecimal) {
    EXPECT_EQ(AudioConverter::formatDecimal(48000), "48000.0");
    EXPECT_EQ(AudioConverter::formatDecimal(0.5), "0.5");
    EXPECT_EQ(AudioConverter::formatDecimal(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(AudioConverter::formatDecimal(0), "0.0");
}

TEST(AudioConverterError, Descriptions) {
    using E = AudioConverterError;
    const std::pair<E, const char *> cases[] = {
        {E::conversionFailed(std::nullopt), "Audio conversion failed: Unknown error"},
        {E::conversionFailed(std::string("boom")), "Audio conversion failed: boom"},
        {E::sampleBufferCopyFailed(-12731), "Failed to copy samples from CMSampleBuffer (status: -12731)"},
        {E::failedToCreateConverter(), "Failed to create audio converter"},
        {E::failedToCreateBuffer(), "Failed to create conversion buffer"},
        {E::sampleBufferFormatMissing(), "Sample buffer is missing a valid audio format description."},
        {E::failedToCreateSourceFormat(),
         "Failed to create a source audio format description for CMSampleBuffer."},
    };
    for (const auto &[error, text] : cases)
        EXPECT_STREQ(error.what(), text);
}

} // namespace

namespace {

// Interleaved 16-bit stereo, as a sound card hands it over.
PCMBuffer interleavedStereo16(double rate, const std::vector<float> &left, const std::vector<float> &right) {
    auto buffer = PCMBuffer::make(AudioFormat{rate, 2, SampleFormat::int16, true}, left.size());
    auto *data = reinterpret_cast<int16_t *>(buffer->plane(0));
    for (size_t i = 0; i < left.size(); ++i) {
        data[2 * i] = static_cast<int16_t>(left[i] * 32767);
        data[2 * i + 1] = static_cast<int16_t>(right[i] * 32767);
    }
    buffer->setFrameLength(static_cast<uint32_t>(left.size()));
    return *buffer;
}

std::vector<float> slice(const std::vector<float> &samples, size_t from, size_t count) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(from + count, samples.size()))};
}

void append(std::vector<float> &to, const std::vector<float> &samples) {
    to.insert(to.end(), samples.begin(), samples.end());
}

// The stream in `frames`-sized buffers (cycling through the list), then its tail.
std::vector<float> streamed(AudioConverter::Stream &stream, const std::vector<float> &left,
                            const std::vector<float> &right, double rate, const std::vector<size_t> &frames) {
    std::vector<float> out;
    for (size_t start = 0, i = 0; start < left.size(); start += frames[i++ % frames.size()]) {
        const size_t n = frames[i % frames.size()];
        append(out, stream.convert(interleavedStereo16(rate, slice(left, start, n), slice(right, start, n))));
    }
    append(out, stream.finish());
    return out;
}

} // namespace

TEST(AudioConverterStream, BuffersOfAnySizeGiveTheWholeStreamsConversionExactly) {
    const size_t frames = 44100 * 3 + 17;
    const auto left = makeTone(440, 44100, frames, 0.4f);
    const auto right = makeNoise(frames, 7, 0.3f);
    const AudioConverter converter;
    // The reference: all of it as one buffer, one resampler start to end.
    const auto whole = converter.resampleBuffer(interleavedStereo16(44100, left, right));
    ASSERT_NEAR(static_cast<double>(whole.size()), frames * 16000.0 / 44100.0, 2.0);

    // 20 ms buffers, a ragged mix with single frames and empty buffers, and one large buffer.
    for (const auto &sizes : std::vector<std::vector<size_t>>{{882}, {1, 0, 441, 1000, 3, 4096}, {100000}}) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        AudioConverter::Stream stream(converter);
        EXPECT_EQ(streamed(stream, left, right, 44100, sizes), whole);
        // After finish the next stream starts clean.
        EXPECT_EQ(streamed(stream, left, right, 44100, sizes), whole);
    }
}

TEST(AudioConverterStream, FormatChangeEndsTheStreamAndStartsAnother) {
    const AudioConverter converter;
    const auto first = makeTone(300, 44100, 44100, 0.5f);
    const auto second = makeNoise(48000, 3, 0.4f);
    const auto target = makeNoise(1600, 5);

    AudioConverter::Stream stream(converter);
    std::vector<float> out;
    append(out, streamed(stream, first, first, 44100, {882}));
    // Not finished this time: the change itself must hand over the first stream's tail.
    std::vector<float> changed;
    for (size_t start = 0; start < first.size(); start += 882)
        append(changed, stream.convert(
                            interleavedStereo16(44100, slice(first, start, 882), slice(first, start, 882))));
    for (size_t start = 0; start < second.size(); start += 960)
        append(changed, stream.convert(planarBuffer(48000, {slice(second, start, 960)})));
    // A buffer already in the target format passes through after the 48 kHz tail.
    append(changed, stream.convert(planarBuffer(16000, {target})));
    append(changed, stream.finish());

    std::vector<float> expected = converter.resampleBuffer(interleavedStereo16(44100, first, first));
    append(expected, converter.resample(second, 48000));
    append(expected, target);
    EXPECT_EQ(out, converter.resampleBuffer(interleavedStereo16(44100, first, first)));
    EXPECT_EQ(changed, expected);

    // Reset drops the open filter and its tail: the next buffers are a stream of their own.
    stream.convert(planarBuffer(48000, {second}));
    stream.reset();
    EXPECT_TRUE(stream.finish().empty());
    EXPECT_EQ(streamed(stream, first, first, 44100, {882}), out);

    // Buffers the filter never sees go their usual way, with their usual errors.
    EXPECT_EQ(stream.convert(planarBuffer(16000, {target})), target);
    auto three = PCMBuffer::make(AudioFormat{48000, 3, SampleFormat::int16, false}, 10);
    three->setFrameLength(10);
    EXPECT_THROW(stream.convert(*three), AudioConverterError);
}

TEST(AudioConverterStream, ABufferThatFailsInANewFormatKeepsTheEndedStreamsTail) {
    const AudioConverter converter;
    const auto first = makeTone(300, 44100, 44100, 0.5f);
    const auto target = makeNoise(1600, 5);
    const auto whole = converter.resampleBuffer(interleavedStereo16(44100, first, first));
    auto three = PCMBuffer::make(AudioFormat{48000, 3, SampleFormat::int16, false}, 10);
    three->setFrameLength(10);

    AudioConverter::Stream stream(converter);
    const auto feedFirst = [&] {
        std::vector<float> out;
        for (size_t start = 0; start < first.size(); start += 882)
            append(out, stream.convert(
                            interleavedStereo16(44100, slice(first, start, 882), slice(first, start, 882))));
        return out;
    };

    // The failed buffer ends the 44.1 kHz stream; its tail comes out of finish().
    std::vector<float> out = feedFirst();
    EXPECT_THROW(stream.convert(*three), AudioConverterError);
    append(out, stream.finish());
    EXPECT_EQ(out, whole);

    // Or out of the next buffer that converts, ahead of that buffer's own samples.
    out = feedFirst();
    EXPECT_THROW(stream.convert(*three), AudioConverterError);
    EXPECT_THROW(stream.convert(*three), AudioConverterError);
    append(out, stream.convert(planarBuffer(16000, {target})));
    std::vector<float> expected = whole;
    append(expected, target);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(stream.finish().empty());

    // reset() drops what a failure kept.
    feedFirst();
    EXPECT_THROW(stream.convert(*three), AudioConverterError);
    stream.reset();
    EXPECT_TRUE(stream.finish().empty());
}
