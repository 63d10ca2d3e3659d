#include "DuzezorEduzu/Shared/Audio/AudioStream.h"
#include "tests/support/SoundCardBuffers.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

using namespace DuzezorEduzu;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {

// 0, 1, 2, ... so every sample names its own position in the input.
std::vector<float> countingSamples(size_t n, float first = 0.0f) {
    std::vector<float> out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

std::vector<std::pair<std::vector<float>, double>> drain(AudioStream &stream) {
    std::vector<std::pair<std::vector<float>, double>> chunks;
    while (auto chunk = stream.readChunkIfAvailable())
        chunks.push_back(std::move(*chunk));
    return chunks;
}

AudioStreamError::Case constructionError(double duration, std::optional<double> skip,
                                         std::optional<double> capacity) {
    try {
        AudioStream(duration, skip, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, capacity);
    } catch (const AudioStreamError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "constructed " << duration;
    return AudioStreamError::Case::bufferTooSmall;
}

TEST(AudioStream, ConstructionSizesAndChecks) {
    AudioStream stream(1.0);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.bufferCapacity(), 32000);
    EXPECT_EQ(stream.overlapSize(), 0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);
    EXPECT_FALSE(stream.hasNewChunk());

    AudioStream halves(1.0, 0.5, 0, Chunking::useMostRecent);
    EXPECT_EQ(halves.overlapSize(), 8000);
    EXPECT_EQ(halves.chunkOverlap(), 0.5);
    EXPECT_EQ(halves.bufferCapacity(), 24000);
    // 0.00003125 s is half a sample at 16 kHz: rounds away from zero to 1.
    EXPECT_EQ(AudioStream(0.00003125).chunkSize(), 1);

    using C = AudioStreamError::Case;
    EXPECT_EQ(constructionError(1.0, 1.5, std::nullopt), C::invalidChunkSkip);
    EXPECT_EQ(constructionError(1.0, 0.0, std::nullopt), C::invalidChunkSkip);
    EXPECT_EQ(constructionError(0.00001, std::nullopt, std::nullopt), C::invalidChunkDuration);
    EXPECT_EQ(constructionError(-1.0, std::nullopt, std::nullopt), C::invalidChunkDuration);
    EXPECT_EQ(constructionError(std::nan(""), std::nullopt, std::nullopt), C::invalidChunkDuration);
    EXPECT_EQ(constructionError(1.0, std::nullopt, 0.5), C::bufferTooSmall);
    EXPECT_EQ(AudioStreamError(C::bufferTooSmall).what(), std::string("bufferTooSmall"));
}

TEST(AudioStream, ACapacityTooLargeForAnyBufferIsRefusedNamingIt) {
    // NaN, negative and short capacities are the buffer-too-small case; only a vast one needs its own text.
    using C = AudioStreamError::Case;
    EXPECT_EQ(constructionError(1.0, std::nullopt, std::nan("")), C::bufferTooSmall);
    EXPECT_EQ(constructionError(1.0, std::nullopt, -1.0), C::bufferTooSmall);
    EXPECT_EQ(constructionError(1.0, std::nullopt, -INFINITY), C::bufferTooSmall);
    const std::pair<double, const char *> vast[] = {{INFINITY, "inf"}, {1e300, "1e+300"}, {1e6, "1e+06"}};
    for (const auto &[seconds, shown] : vast) {
        try {
            AudioStream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                        seconds);
            ADD_FAILURE() << "constructed with capacity " << shown;
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(std::string("bufferCapacitySeconds is ") + shown),
                      std::string::npos)
                << error.what();
        }
    }
    // The largest buffer that is still made works as any other.
    AudioStream large(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                      100.0);
    large.write(countingSamples(16000));
    EXPECT_TRUE(large.hasNewChunk());
}

TEST(AudioStream, StartSilentPadsTheFirstChunkWithTheOverlap) {
    AudioStream stream(1.0, 0.5, 10.0, Chunking::useFixedSkip, Startup::startSilent);
    stream.write(countingSamples(7999, 1.0f));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(countingSamples(1, 8000.0f));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->second, 9.5);
    ASSERT_EQ(chunk->first.size(), 16000u);
    for (size_t i = 0; i < 8000; ++i)
        ASSERT_EQ(chunk->first[i], 0.0f);
    for (size_t i = 0; i < 8000; ++i)
        ASSERT_EQ(chunk->first[8000 + i], static_cast<float>(i + 1));
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(countingSamples(8000, 8001.0f));
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->second, 10.0);
    EXPECT_EQ(chunk->first.front(), 1.0f);
    EXPECT_EQ(chunk->first.back(), 16000.0f);
}

TEST(AudioStream, RampUpGrowsChunksBySkipFromTheStreamStart) {
    for (const auto strategy : {Chunking::useFixedSkip, Chunking::useMostRecent}) {
        AudioStream stream(1.0, 0.25, 2.0, strategy, Startup::rampUpChunkSize);
        std::vector<std::pair<size_t, double>> seen;
        const auto input = countingSamples(16000 * 3);
        for (size_t at = 0; at < input.size(); at += 4000) {
            stream.write(std::span<const float>(input).subspan(at, 4000));
            for (auto &chunk : drain(stream))
                seen.emplace_back(chunk.first.size(), chunk.second);
        }
        SCOPED_TRACE(static_cast<int>(strategy));
        ASSERT_GE(seen.size(), 6u);
        const size_t lengths[] = {4000, 8000, 12000, 16000, 16000, 16000};
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(seen[i].first, lengths[i]) << i;
        if (strategy == Chunking::useFixedSkip) {
            for (size_t i = 0; i < 4; ++i)
                EXPECT_DOUBLE_EQ(seen[i].second, 2.0) << i;
            EXPECT_DOUBLE_EQ(seen[4].second, 2.25);
            EXPECT_DOUBLE_EQ(seen[5].second, 2.5);
        } else {
            // Newest samples: each ramp chunk ends at the newest write.
            EXPECT_DOUBLE_EQ(seen[0].second, 2.0);
            EXPECT_DOUBLE_EQ(seen[3].second, 2.0);
            EXPECT_DOUBLE_EQ(seen[4].second, 2.25);
        }
    }
}

TEST(AudioStream, FixedSkipChunksOverlapAndStayContinuous) {
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    const auto input = countingSamples(16000 * 4);
    std::vector<std::pair<std::vector<float>, double>> chunks;
    for (size_t at = 0; at < input.size(); at += 3333) {
        stream.write(std::span<const float>(input).subspan(at, std::min<size_t>(3333, input.size() - at)));
        for (auto &chunk : drain(stream))
            chunks.push_back(std::move(chunk));
    }
    ASSERT_EQ(chunks.size(), 7u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_DOUBLE_EQ(chunks[i].second, 0.5 * static_cast<double>(i));
        ASSERT_EQ(chunks[i].first,
                  std::vector<float>(input.begin() + 8000 * i, input.begin() + 8000 * i + 16000));
    }
}

TEST(AudioStream, TimedWritesFillGapsAndRestartBeforeTheBufferStart) {
    AudioStream stream(0.3, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    stream.write(countingSamples(1600, 1.0f), 0.1);
    stream.write(countingSamples(1600, 5000.0f), 0.3);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->second, 0.0);
    ASSERT_EQ(chunk->first.size(), 4800u);
    for (size_t i = 0; i < 4800; ++i) {
        const float expected = i < 1600   ? static_cast<float>(i + 1)
                               : i < 3200 ? 0.0f
                                          : static_cast<float>(5000 + i - 3200);
        ASSERT_EQ(chunk->first[i], expected) << i;
    }

    // Overlapping end time: the block overwrites the newest samples.
    AudioStream overlap(0.2, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    overlap.write(countingSamples(2000, 1.0f), 0.125);
    overlap.write(countingSamples(1600, -1600.0f),
                  0.2); // ends at 3200 samples: 400 of the first block are replaced
    chunk = overlap.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first[1599], 1600.0f);
    EXPECT_EQ(chunk->first[1600], -1600.0f);
    EXPECT_EQ(chunk->first[3199], -1.0f);

    // An end time before the buffer's start: the buffer restarts with the block, earlier in time.
    AudioStream restart(0.1, std::nullopt, 1.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    restart.write(countingSamples(800, 1.0f));
    restart.write(countingSamples(1600, 100.0f), 0.5);
    chunk = restart.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->second, 0.4);
    EXPECT_EQ(chunk->first, countingSamples(1600, 100.0f));
}

// An end time that is no usable position (not finite, or past any whole sample count) is refused
// before anything is stored: the blocks around it still form one chunk at the right time.
TEST(AudioStream, TimedWritesRefuseEndTimesThatAreNoPosition) {
    using platform::audio::AudioFormat;
    using platform::audio::PCMBuffer;
    auto pcm = PCMBuffer::make(AudioFormat{16000, 1, platform::audio::SampleFormat::float32, false}, 800);
    pcm->setFrameLength(800);
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300}) {
        SCOPED_TRACE(bad);
        AudioStream stream(0.1, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
        stream.write(countingSamples(800, 1.0f), 0.05);
        EXPECT_THROW(stream.write(countingSamples(800, -1.0f), bad), std::invalid_argument);
        EXPECT_THROW(stream.write(*pcm, bad), std::invalid_argument);
        stream.write(countingSamples(800, 801.0f), 0.1);
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->second, 0.0);
        EXPECT_EQ(chunk->first, countingSamples(1600, 1.0f));
    }
    // A rate that is not positive gives no stream, even where the signs of duration and rate cancel.
    EXPECT_THROW(
        AudioStream(-1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, -16000),
        AudioStreamError);
}

// The stream's start time is the origin of every chunk time and of the gaps timed writes measure: one
// that is no position is refused where it comes in, instead of giving chunks that start at NaN.
TEST(AudioStream, AStartTimeThatIsNoPositionIsRefused) {
    for (const Startup startup : {Startup::startSilent, Startup::rampUpChunkSize, Startup::waitForFullChunk})
        for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300}) {
            SCOPED_TRACE(bad);
            try {
                AudioStream(1.0, 0.5, bad, Chunking::useFixedSkip, startup);
                ADD_FAILURE() << "constructed";
            } catch (const std::invalid_argument &error) {
                EXPECT_NE(std::string(error.what()).find("streamStartTime is"), std::string::npos)
                    << error.what();
            }
        }
    // A start before zero is a time like any other.
    AudioStream early(0.1, std::nullopt, -2.0);
    early.write(countingSamples(1600));
    const auto chunk = early.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->second, -2.0);
}

TEST(AudioStream, MostRecentKeepsOnlyTheNewestChunkOfALongBlock) {
    AudioStream stream(0.5, 0.25, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk);
    const auto block = countingSamples(30000);
    stream.write(block);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first, std::vector<float>(block.end() - 8000, block.end()));
    EXPECT_DOUBLE_EQ(chunk->second, 22000.0 / 16000.0);
    EXPECT_FALSE(stream.readChunkIfAvailable());
    // The overlap stays: 4000 more samples complete the next chunk.
    stream.write(countingSamples(4000, 30000.0f));
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first.front(), 26000.0f);
    EXPECT_EQ(chunk->first.back(), 33999.0f);

    // Fixed skip with a block longer than the buffer keeps the newest buffer's worth.
    AudioStream fixed(0.5, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    fixed.write(block);
    chunk = fixed.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first.front(), 14000.0f);
    EXPECT_DOUBLE_EQ(chunk->second, 14000.0 / 16000.0);
}

TEST(AudioStream, BoundCallbackGetsChunksAsWritesCompleteThem) {
    AudioStream stream(0.1, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    std::vector<double> times;
    stream.bind([&](const std::vector<float> &chunk, double time) {
        EXPECT_EQ(chunk.size(), 1600u);
        times.push_back(time);
    });
    stream.write(countingSamples(1000));
    EXPECT_TRUE(times.empty());
    stream.write(countingSamples(2200));
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.1}));
    stream.write(std::vector<float>{}); // an empty block does nothing at all

    // A failing callback fails the write; its chunk is consumed, the rest stay buffered.
    int calls = 0;
    stream.bind([&](const std::vector<float> &, double) {
        ++calls;
        throw std::runtime_error("receiver failed");
    });
    EXPECT_THROW(stream.write(countingSamples(3200)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());

    // Unbinding from inside the callback stops the delivery loop.
    calls = 0;
    stream.bind([&](const std::vector<float> &, double) {
        ++calls;
        stream.unbind();
    });
    stream.write(countingSamples(1600));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());
}

TEST(AudioStream, CollectionAndAsyncVariants) {
    AudioStream stream(0.1);
    std::deque<float> received;
    stream.bindAs<std::deque<float>>([&](std::deque<float> chunk, double) { received = std::move(chunk); });
    stream.write(countingSamples(1600));
    EXPECT_EQ(received.size(), 1600u);
    EXPECT_EQ(received.back(), 1599.0f);

    std::promise<std::pair<size_t, double>> delivered;
    stream.bindAsync<std::vector<float>>([&](std::vector<float> chunk, double time) {
        delivered.set_value({chunk.size(), time});
        throw std::runtime_error("not seen by the writer");
    });
    EXPECT_NO_THROW(stream.write(countingSamples(1600)));
    const auto [size, time] = delivered.get_future().get();
    EXPECT_EQ(size, 1600u);
    EXPECT_DOUBLE_EQ(time, 0.1);

    stream.unbind();
    EXPECT_FALSE(stream.withChunkIfAvailable([](std::vector<float>, double) { return 1; }));
    stream.write(countingSamples(1600, 7.0f));
    const auto first = stream.withChunkIfAvailable<std::deque<float>>(
        [](std::deque<float> chunk, double time) { return std::make_pair(chunk.front(), time); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 7.0f);
    EXPECT_DOUBLE_EQ(first->second, 0.2);
}

TEST(AudioStream, PcmBuffersAreConvertedBeforeStoring) {
    using platform::audio::AudioFormat;
    using platform::audio::PCMBuffer;
    using platform::audio::SampleFormat;
    AudioStream stream(0.25, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    auto six = PCMBuffer::make(AudioFormat{48000, 6, SampleFormat::float32, false}, 12000);
    for (uint32_t c = 0; c < 6; ++c)
        std::fill_n(six->floatChannelData(c), 12000, static_cast<float>(c));
    six->setFrameLength(12000);
    stream.write(*six);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->first.size(), 4000u);
    EXPECT_FLOAT_EQ(chunk->first[100], 2.5f);

    auto bad = PCMBuffer::make(AudioFormat{48000, 3, SampleFormat::int16, true}, 4800);
    bad->setFrameLength(4800);
    EXPECT_THROW(stream.write(*bad), AudioConverterError);
    EXPECT_FALSE(stream.hasNewChunk());
}

// A rate no converter serves (below 1 Hz, above the highest audio rate) still makes a stream for samples
// written at that rate; a buffer that would need converting is refused before anything is stored, rather
// than converted to some other rate.
TEST(AudioStream, ARateNoConverterServesTakesSamplesButRefusesBuffers) {
    using platform::audio::AudioFormat;
    using platform::audio::PCMBuffer;
    auto pcm = PCMBuffer::make(AudioFormat{16000, 1, platform::audio::SampleFormat::float32, false}, 16000);
    std::fill_n(pcm->floatChannelData(0), 16000, 0.5f);
    pcm->setFrameLength(16000);
    for (const double rate : {0.5, 2e6}) {
        SCOPED_TRACE(rate);
        AudioStream stream(10.0 / rate * 0.5, std::nullopt, 0.0, Chunking::useFixedSkip,
                           Startup::waitForFullChunk, rate);
        ASSERT_EQ(stream.chunkSize(), 5);
        EXPECT_THROW(stream.write(*pcm), AudioConverterError);
        stream.write(countingSamples(4));
        EXPECT_FALSE(stream.hasNewChunk());
        stream.write(countingSamples(1, 4.0f));
        const auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->first, countingSamples(5));
    }
}

// Live intake in buffers that need resampling: every buffer is stored whole, resampler tail included, by
// the time its write returns, so the chunk it completes comes at once and none waits for audio that may
// never follow (one 1 s buffer used to give no 1 s chunk, and 10 s in 20 ms buffers nine chunks). Untimed
// or timed, the chunks hold the buffers' conversions one after the other.
TEST(AudioStream, EveryResampledBufferIsStoredWholeByItsWrite) {
    using platform::audio::AudioFormat;
    using platform::audio::PCMBuffer;
    using platform::audio::SampleFormat;
    const DuzezorEduzu::AudioConverter converter;
    const auto slice = [](const std::vector<float> &from, size_t start, size_t count) {
        return std::vector<float>(from.begin() + static_cast<std::ptrdiff_t>(start),
                                  from.begin() + static_cast<std::ptrdiff_t>(start + count));
    };
    const auto tone48k = [](uint32_t frames, uint32_t first) {
        auto buffer = PCMBuffer::make(AudioFormat{48000, 1, SampleFormat::float32, false}, frames);
        for (uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData(0)[i] = 0.5f * static_cast<float>(std::sin(0.01 * (first + i)));
        buffer->setFrameLength(frames);
        return std::move(*buffer);
    };

    struct Case {
        const char *name;
        std::vector<PCMBuffer> buffers;
        double chunkSeconds;
        size_t chunks;
    };
    std::vector<PCMBuffer> twentyMs;
    for (uint32_t at = 0; at < 480000; at += 960)
        twentyMs.push_back(tone48k(960, at));
    std::vector<Case> cases;
    cases.push_back({"one 1 s buffer at 48 kHz", {tone48k(48000, 0)}, 1.0, 1});
    cases.push_back({"10 s at 48 kHz in 20 ms buffers", twentyMs, 1.0, 10});
    cases.push_back(
        {"2 s of 44.1 kHz stereo in 20 ms buffers", testsupport::soundCardBuffers(88200, 882), 0.5, 4});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> converted;
        for (const auto &buffer : c.buffers) {
            const std::vector<float> one = converter.resampleBuffer(buffer);
            converted.insert(converted.end(), one.begin(), one.end());
        }
        const size_t chunkSize = static_cast<size_t>(std::lround(c.chunkSeconds * 16000));
        ASSERT_EQ(converted.size(), c.chunks * chunkSize);

        // Chunks are taken as they come, since the stream keeps little more than one.
        AudioStream untimed(c.chunkSeconds, std::nullopt, 0.0, Chunking::useFixedSkip,
                            Startup::waitForFullChunk, 16000);
        std::vector<std::pair<std::vector<float>, double>> chunks;
        for (const auto &buffer : c.buffers) {
            untimed.write(buffer);
            for (auto &chunk : drain(untimed))
                chunks.push_back(std::move(chunk));
        }
        ASSERT_EQ(chunks.size(), c.chunks);
        for (size_t i = 0; i < chunks.size(); ++i)
            EXPECT_EQ(chunks[i].first, slice(converted, chunkSize * i, chunkSize)) << i;
    }

    // Timed: one second, half a second of nothing, two seconds; each buffer ends at its time.
    const auto first = testsupport::soundCardBuffers(44100, 882);
    const auto second = testsupport::soundCardBuffers(44100 * 2, 882);
    AudioStream timed(0.5, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::vector<std::pair<std::vector<float>, double>> chunks;
    std::vector<float> expected;
    double end = 0;
    const auto feed = [&](const std::vector<PCMBuffer> &buffers) {
        for (const auto &buffer : buffers) {
            timed.write(buffer, end += 0.02);
            const std::vector<float> one = converter.resampleBuffer(buffer);
            expected.insert(expected.end(), one.begin(), one.end());
            for (auto &chunk : drain(timed))
                chunks.push_back(std::move(chunk));
        }
    };
    feed(first);
    end += 0.5;
    expected.resize(expected.size() + 8000, 0.0f);
    feed(second);
    ASSERT_EQ(chunks.size(), 7u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].first, slice(expected, 8000 * i, 8000)) << i;
        EXPECT_DOUBLE_EQ(chunks[i].second, 0.5 * static_cast<double>(i)) << i;
    }
}

// A slow asynchronous consumer: the chunks queue for one worker and come in order, one at a time, on
// one thread, rather than each starting a thread of its own (1501 threads for 1501 chunks).
TEST(AudioStream, AsyncChunksQueueForOneWorkerInOrder) {
    constexpr int kChunks = 200;
    AudioStream stream(0.01);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int running = 0;
    int mostAtOnce = 0;
    std::vector<float> firstSamples;
    std::set<std::thread::id> threads;
    stream.bindAsync<std::vector<float>>([&](std::vector<float> chunk, double) {
        std::unique_lock lock(mutex);
        mostAtOnce = std::max(mostAtOnce, ++running);
        threads.insert(std::this_thread::get_id());
        changed.wait(lock, [&] { return released; }); // the consumer is slower than the writer
        firstSamples.push_back(chunk.front());
        --running;
        changed.notify_all();
    });
    for (int i = 0; i < kChunks; ++i)
        stream.write(countingSamples(160, static_cast<float>(i)));
    {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        changed.wait(lock, [&] { return firstSamples.size() == static_cast<size_t>(kChunks); });
    }
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(threads.size(), 1u);
    for (int i = 0; i < kChunks; ++i)
        EXPECT_EQ(firstSamples[static_cast<size_t>(i)], static_cast<float>(i)) << i;
}

} // namespace
