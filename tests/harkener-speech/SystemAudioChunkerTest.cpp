#include "harkener-speech/SystemAudio/SystemAudioChunker.h"

#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using harkener::SystemAudioChunker;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using platform::audio::SampleFormat;

struct ChunkerRecord {
    std::vector<std::vector<int16_t>> chunks;
    std::vector<float> peaks;
};

SystemAudioChunker::Emit chunkerRecorder(ChunkerRecord &record) {
    return [&record](const std::vector<int16_t> &samples, float peak) {
        record.chunks.push_back(samples);
        record.peaks.push_back(peak);
    };
}

// A mono float buffer at `rate` holding `samples`.
PCMBuffer chunkerMonoBuffer(const std::vector<float> &samples, double rate) {
    AudioFormat format;
    format.sampleRate = rate;
    auto buffer = PCMBuffer::make(format, samples.size());
    if (!samples.empty())
        std::memcpy(buffer->plane(0), samples.data(), samples.size() * sizeof(float));
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    return std::move(*buffer);
}

TEST(SystemAudioChunkerTest, ChunkLengthFollowsChunkMs) {
    const struct {
        int64_t chunkMs;
        size_t samples;
    } table[] = {{100, 1600}, {5, 160}, {20, 320}, {9, 160}, {0, 160}, {-50, 160}, {1000, 16000}};
    for (const auto &row : table)
        EXPECT_EQ(SystemAudioChunker::chunkSamples(row.chunkMs), row.samples) << row.chunkMs;

    ChunkerRecord record;
    SystemAudioChunker chunker(100, chunkerRecorder(record));
    chunker.push(chunkerMonoBuffer(testsupport::makeTone(1000, 16000, 4000, 0.5f), 16000));
    ASSERT_EQ(record.chunks.size(), 2u);
    EXPECT_EQ(record.chunks[0].size(), 1600u);
    EXPECT_EQ(record.chunks[1].size(), 1600u);
    EXPECT_EQ(chunker.pendingCount(), 800u);
}

TEST(SystemAudioChunkerTest, StereoAt48kHzGivesAbout160SamplesAPush) {
    ChunkerRecord record;
    SystemAudioChunker chunker(100, chunkerRecorder(record));
    AudioFormat format;
    format.sampleRate = 48000;
    format.channelCount = 2;
    format.interleaved = true;
    const auto tone = testsupport::makeTone(1000, 48000, 480 * 100, 0.5f);
    for (int push = 0; push < 100; ++push) {
        auto buffer = PCMBuffer::make(format, 480);
        auto *frames = reinterpret_cast<float *>(buffer->plane(0));
        for (int f = 0; f < 480; ++f)
            frames[2 * f] = frames[2 * f + 1] = tone[size_t(push) * 480 + size_t(f)];
        buffer->setFrameLength(480);
        chunker.push(*buffer);
    }
    const size_t produced = record.chunks.size() * 1600 + chunker.pendingCount();
    // 100 pushes of 10 ms: 16000 samples less the filter's delay.
    EXPECT_GT(produced, 15000u);
    EXPECT_LE(produced, 16000u);
    ASSERT_FALSE(record.peaks.empty());
    EXPECT_NEAR(record.peaks.back(), 0.5f, 0.02f);
}

TEST(SystemAudioChunkerTest, DownmixAveragesChannelsOfEveryLayout) {
    // Left 0.5, right 0 gives 0.25 whatever the sample type or layout.
    for (const bool interleaved : {false, true}) {
        for (const SampleFormat type : {SampleFormat::float32, SampleFormat::int16}) {
            ChunkerRecord record;
            SystemAudioChunker chunker(10, chunkerRecorder(record));
            AudioFormat format{16000, 2, type, interleaved};
            auto buffer = PCMBuffer::make(format, 160);
            for (uint32_t f = 0; f < 160; ++f) {
                if (type == SampleFormat::float32) {
                    float *left = interleaved ? reinterpret_cast<float *>(buffer->plane(0)) + 2 * f
                                              : reinterpret_cast<float *>(buffer->plane(0)) + f;
                    *left = 0.5f;
                } else {
                    int16_t *left = interleaved ? reinterpret_cast<int16_t *>(buffer->plane(0)) + 2 * f
                                                : reinterpret_cast<int16_t *>(buffer->plane(0)) + f;
                    *left = 16384;
                }
            }
            buffer->setFrameLength(160);
            chunker.push(*buffer);
            ASSERT_EQ(record.chunks.size(), 1u) << interleaved << int(type);
            EXPECT_EQ(record.chunks[0][80], 8191) << interleaved << int(type);
            EXPECT_FLOAT_EQ(record.peaks[0], 0.25f);
        }
    }
}

TEST(SystemAudioChunkerTest, ScalesClipsAndMeasuresLevelsBeforeClipping) {
    const struct {
        float in;
        int16_t stored;
        float peak;
    } table[] = {{1.5f, 32767, 1.0f}, {-2.0f, -32768, 1.0f}, {0.5f, 16383, 0.5f}, {-0.5f, -16384, 0.5f},
                 {1.0f, 32767, 1.0f}, {-1.0f, -32768, 1.0f}, {0.0f, 0, 0.0f},     {NAN, 32767, 1.0f}};
    for (const auto &row : table) {
        ChunkerRecord record;
        SystemAudioChunker chunker(5, chunkerRecorder(record));
        chunker.push(chunkerMonoBuffer(std::vector<float>(160, row.in), 16000));
        ASSERT_EQ(record.chunks.size(), 1u) << row.in;
        EXPECT_EQ(record.chunks[0][100], row.stored) << row.in;
        EXPECT_FLOAT_EQ(record.peaks[0], row.peak) << row.in;
    }
}

TEST(SystemAudioChunkerTest, EachChunkCarriesThePeakOfItsOwnSamples) {
    ChunkerRecord record;
    SystemAudioChunker chunker(5, chunkerRecorder(record));
    std::vector<float> samples(160, 0.25f);
    samples.resize(320, 0.75f);
    samples.resize(400, 0.125f);
    chunker.push(chunkerMonoBuffer(samples, 16000));
    ASSERT_EQ(record.peaks.size(), 2u);
    EXPECT_FLOAT_EQ(record.peaks[0], 0.25f);
    EXPECT_FLOAT_EQ(record.peaks[1], 0.75f);
    // The quiet rest waits in pending with its own peak.
    chunker.push(chunkerMonoBuffer(std::vector<float>(80, 0.0f), 16000));
    ASSERT_EQ(record.peaks.size(), 3u);
    EXPECT_FLOAT_EQ(record.peaks[2], 0.125f);
}

TEST(SystemAudioChunkerTest, ZeroFramesChangeNothing) {
    ChunkerRecord record;
    SystemAudioChunker chunker(5, chunkerRecorder(record));
    chunker.push(chunkerMonoBuffer(std::vector<float>(100, 0.5f), 16000));
    chunker.push(chunkerMonoBuffer({}, 16000));
    EXPECT_EQ(chunker.pendingCount(), 100u);
    EXPECT_TRUE(record.chunks.empty());
}

TEST(SystemAudioChunkerTest, FormatChangeKeepsPendingSamples) {
    const auto first = testsupport::makeTone(440, 44100, 4410, 0.3f);
    const auto second = testsupport::makeTone(440, 48000, 4800, 0.3f);
    ChunkerRecord record;
    SystemAudioChunker chunker(1000, chunkerRecorder(record));
    chunker.push(chunkerMonoBuffer(first, 44100));
    const size_t before = chunker.pendingCount();
    ASSERT_GT(before, 0u);
    chunker.push(chunkerMonoBuffer(second, 48000));

    ChunkerRecord freshRecord;
    SystemAudioChunker fresh(1000, chunkerRecorder(freshRecord));
    fresh.push(chunkerMonoBuffer(second, 48000));
    EXPECT_EQ(chunker.pendingCount(), before + fresh.pendingCount());
    EXPECT_TRUE(record.chunks.empty());
}

} // namespace

namespace {

// A probe: one bad sample in a capture at 48 kHz, then ordinary quiet sound.
TEST(SystemAudioChunkerTest, OneNonFiniteSampleTouchesOnlyItsOwnChunk) {
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        ChunkerRecord record;
        SystemAudioChunker chunker(100, chunkerRecorder(record));
        std::vector<float> first(4800, 0.1f);
        first[100] = bad;
        chunker.push(chunkerMonoBuffer(first, 48000));
        for (int i = 0; i < 20; ++i)
            chunker.push(chunkerMonoBuffer(std::vector<float>(4800, 0.1f), 48000));
        ASSERT_GE(record.chunks.size(), 10u) << bad;
        // The chunk that held it reports full scale; the sound after it is the quiet sound it was.
        EXPECT_EQ(record.peaks.front(), 1.0f) << bad;
        const auto &later = record.chunks.back();
        for (const int16_t s : later)
            ASSERT_NEAR(s, 3277, 40) << "after " << bad << " every later chunk is ruined";
        EXPECT_LT(record.peaks.back(), 0.2f) << bad;
    }
}

} // namespace
