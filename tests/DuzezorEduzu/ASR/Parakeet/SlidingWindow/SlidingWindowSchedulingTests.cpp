#include "SlidingWindowTestKit.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SoundCardBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace slidingschedule_test {

using namespace DuzezorEduzu;
using slidingkit::RecordedWindow;
using slidingkit::ScriptedBatchRecognizer;

struct Bounds {
    long long first, end;
    bool last;
    int frameOffset;
};

std::vector<Bounds> boundsOf(const std::vector<RecordedWindow> &windows) {
    std::vector<Bounds> out;
    for (const auto &w : windows)
        out.push_back({w.first, w.end, w.isLastChunk, w.frameOffset});
    return out;
}

bool operator==(const Bounds &a, const Bounds &b) {
    return a.first == b.first && a.end == b.end && a.last == b.last && a.frameOffset == b.frameOffset;
}

std::ostream &operator<<(std::ostream &out, const Bounds &b) {
    return out << "[" << b.first << ", " << b.end << (b.last ? ") last" : ")") << " @" << b.frameOffset;
}

struct Fixture {
    std::shared_ptr<ScriptedBatchRecognizer> batch = std::make_shared<ScriptedBatchRecognizer>();
    SlidingWindowAsrManager manager{SlidingWindowAsrConfig::defaultPreset()};
    Fixture() { manager.loadModels(batch); }
};

TEST(SlidingWindowScheduling, WindowsFollowTheSampleArithmetic) {
    struct Case {
        long long samples;
        bool beforeStart; // queued before startStreaming: kept and decoded once it starts
        std::vector<Bounds> windows;
    };
    const Case cases[] = {
        {80000, true, {{0, 80000, true, 0}}},
        {208000, false, {{0, 208000, false, 0}, {0, 208000, true, 0}}},
        {480000, true, {{0, 208000, false, 0}, {144000, 384000, false, 112}, {272000, 480000, true, 212}}},
        // More than a chunk left after the scheduler: the flush cuts a full chunk, then the last window.
        {896000,
         false,
         {{0, 208000, false, 0},
          {144000, 384000, false, 112},
          {320000, 560000, false, 250},
          {496000, 736000, false, 387},
          {672000, 880000, false, 525},
          {688000, 896000, true, 537}}},
    };
    for (const Case &c : cases) {
        Fixture f;
        if (c.beforeStart)
            slidingkit::streamRamp(f.manager, c.samples);
        f.manager.startStreaming(AudioSource::microphone);
        if (!c.beforeStart)
            slidingkit::streamRamp(f.manager, c.samples);
        f.manager.finish();
        EXPECT_EQ(boundsOf(f.batch->windows()), c.windows) << c.samples << " samples";
    }
}

TEST(SlidingWindowScheduling, RetainedAudioStaysWithinTwoChunksAndContextPlusOneBuffer) {
    const long long buffer = 16000;
    Fixture f;
    std::atomic<long long> peak{0};
    f.batch->onWindow = [&] { peak = std::max(peak.load(), f.manager.retainedSampleCount()); };
    f.manager.startStreaming(AudioSource::system);
    slidingkit::streamRamp(f.manager, 60 * 16000, buffer);
    f.manager.finish();
    EXPECT_GE(f.batch->windows().size(), 5u);
    EXPECT_LE(peak.load(), 32000 + 2 * 176000 + 32000 + buffer);
    EXPECT_GT(peak.load(), 2 * 176000); // the bound is reached, not just respected by trimming everything
    EXPECT_EQ(f.manager.bufferStartIndex() + f.manager.retainedSampleCount(), 60 * 16000);
}

platform::audio::PCMBuffer interleavedTone(double rate, std::uint32_t channels, std::uint32_t frames) {
    platform::audio::AudioFormat format{rate, channels, platform::audio::SampleFormat::int16, true};
    auto buffer = platform::audio::PCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    auto *samples = reinterpret_cast<std::int16_t *>(buffer->plane(0));
    for (std::uint32_t i = 0; i < frames * channels; ++i)
        samples[i] = static_cast<std::int16_t>(1000.0 * std::sin(0.05 * i));
    return *buffer;
}

TEST(SlidingWindowIntake, BuffersAreCopiedConvertedOrDroppedByFormat) {
    test_support::LogCapture log("SlidingWindowASR");
    Fixture f;
    f.manager.startStreaming(AudioSource::microphone);
    f.manager.streamAudio(slidingkit::rampBuffer(0, 0)); // no frames: adds nothing
    slidingkit::streamRamp(f.manager, 40000);
    // Three 16-bit channels cannot be mixed: logged, dropped, and the stream goes on.
    f.manager.streamAudio(interleavedTone(16000, 3, 1600));
    f.manager.streamAudio(slidingkit::rampBuffer(40000, 40000));
    f.manager.finish();

    const auto windows = f.batch->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].first, 0);   // copied sample for sample
    EXPECT_EQ(windows[0].end, 80000); // nothing of the failed or empty buffers
    const auto errors = log.startingWith("Audio buffer processing error: Audio buffer processing failed: ");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(log.startingWith("Attempting error recovery for: audioBufferProcessingFailed(").size(), 1u);
    EXPECT_TRUE(log.has("Recovering from audio buffer error"));
    EXPECT_TRUE(log.has("Recognition task completed"));
}

TEST(SlidingWindowIntake, OtherFormatsAreConvertedToSixteenKilohertzMono) {
    Fixture f;
    f.manager.startStreaming(AudioSource::microphone);
    for (int i = 0; i < 500; ++i) // 5 s as 10 ms buffers of 44.1 kHz stereo 16-bit
        f.manager.streamAudio(interleavedTone(44100, 2, 441));
    f.manager.finish();
    const auto windows = f.batch->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NEAR(static_cast<double>(windows[0].size), 80000.0, 800.0);
    EXPECT_TRUE(windows[0].isLastChunk);
}

TEST(SlidingWindowIntake, SmallBuffersGiveTheWholeStreamsConversionSampleForSample) {
    const auto buffers = testsupport::soundCardBuffers(44100 * 5 + 123, 882); // 20 ms each
    const std::vector<float> whole = AudioConverter().resampleBuffer(testsupport::joinedBuffers(buffers));
    Fixture f;
    f.batch->recordSamples = true;
    // A stream interrupted by reset(): none of it, nor its resampler's held-back tail, reaches the next.
    f.manager.startStreaming(AudioSource::system);
    const std::vector<platform::audio::PCMBuffer> first(buffers.begin(), buffers.begin() + 50);
    AudioConverter::Stream reference{AudioConverter()};
    long long firstCount = 0;
    for (const auto &b : first) {
        f.manager.streamAudio(b);
        firstCount += static_cast<long long>(reference.convert(b).size());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.manager.retainedSampleCount() < firstCount && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(f.manager.retainedSampleCount(), firstCount);
    f.manager.reset();

    for (const auto &b : buffers)
        f.manager.streamAudio(b);
    f.manager.finish();
    const auto windows = f.batch->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].isLastChunk);
    EXPECT_EQ(windows[0].samples, whole);
}

// A NaN at the end of a 48 kHz buffer sat in the resampler's filter and came out with every buffer after
// it, so every later window was spoilt. The buffer is now refused before the resampler takes it, with the
// same error as one that cannot be converted, and the clean audio after it is decoded as if it came alone.
TEST(SlidingWindowIntake, ABufferWithANonFiniteSampleIsRefusedBeforeTheResamplerTakesIt) {
    const auto buffer48k = [](std::uint32_t frames, bool poisoned) {
        auto buffer = platform::audio::PCMBuffer::make(
            {48000, 1, platform::audio::SampleFormat::float32, false}, frames);
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData(0)[i] = 0.25f * static_cast<float>(std::sin(0.03 * i));
        if (poisoned)
            buffer->floatChannelData(0)[frames - 1] = std::numeric_limits<float>::quiet_NaN();
        buffer->setFrameLength(frames);
        return std::move(*buffer);
    };
    test_support::LogCapture log("SlidingWindowASR");
    Fixture f;
    f.batch->recordSamples = true;
    f.manager.startStreaming(AudioSource::microphone);
    f.manager.streamAudio(buffer48k(4800, true));
    AudioConverter::Stream reference{AudioConverter()};
    std::vector<float> expected;
    for (int i = 0; i < 40; ++i) {
        const auto clean = buffer48k(4800, false);
        f.manager.streamAudio(clean);
        const auto converted = reference.convert(clean);
        expected.insert(expected.end(), converted.begin(), converted.end());
    }
    const auto tail = reference.finish();
    expected.insert(expected.end(), tail.begin(), tail.end());
    f.manager.finish();

    const auto windows = f.batch->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].samples, expected);
    const auto errors = log.startingWith("Audio buffer processing error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Audio samples must be finite numbers"), std::string::npos) << errors[0];
    EXPECT_EQ(log.startingWith("Attempting error recovery for: audioBufferProcessingFailed(").size(), 1u);
}

TEST(SlidingWindowLifecycle, StartRefusesWithoutModelsAnOversizedWindowOrASecondRun) {
    SlidingWindowAsrManager bare(SlidingWindowAsrConfig::defaultPreset());
    try {
        bare.startStreaming(AudioSource::microphone);
        ADD_FAILURE() << "started without a batch recogniser";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
    EXPECT_EQ(bare.finish(), "");

    SlidingWindowAsrManager oversized(SlidingWindowAsrConfig::custom(12.0, 0.8));
    oversized.loadModels(std::make_shared<ScriptedBatchRecognizer>());
    EXPECT_THROW(oversized.startStreaming(AudioSource::system), SlidingWindowAsrError);
    EXPECT_FALSE(oversized.isRecognitionRunning());
    EXPECT_EQ(oversized.source(), AudioSource::microphone);

    // A zero chunk passes validate() but would cut the same window for ever.
    SlidingWindowAsrManager empty(
        SlidingWindowAsrConfig(0.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt));
    empty.loadModels(std::make_shared<ScriptedBatchRecognizer>());
    EXPECT_THROW(empty.startStreaming(AudioSource::system), SlidingWindowAsrError);

    Fixture f;
    f.manager.startStreaming(AudioSource::system);
    EXPECT_THROW(f.manager.startStreaming(AudioSource::microphone), std::logic_error);
    EXPECT_EQ(f.manager.source(), AudioSource::system);
    slidingkit::streamRamp(f.manager, 80000);
    f.manager.finish();
    EXPECT_EQ(f.batch->windows().size(), 1u); // the first run still decodes
}

// The input of an instance cannot be reopened: a start after the stream ended used to succeed, then drop
// every buffer and finish with empty text.
TEST(SlidingWindowLifecycle, AStartAfterTheStreamEndedIsRefused) {
    const std::pair<const char *, std::function<void(SlidingWindowAsrManager &)>> endings[] = {
        {"finish", [](SlidingWindowAsrManager &m) { m.finish(); }},
        {"cancel", [](SlidingWindowAsrManager &m) { m.cancel(); }},
        {"finish before any start", [](SlidingWindowAsrManager &m) { m.finish(); }},
    };
    for (const auto &[name, end] : endings) {
        SCOPED_TRACE(name);
        Fixture f;
        if (std::string(name) != "finish before any start")
            f.manager.startStreaming(AudioSource::system);
        end(f.manager);
        const AudioSource before = f.manager.source();
        EXPECT_THROW(f.manager.startStreaming(before == AudioSource::system ? AudioSource::microphone
                                                                            : AudioSource::system),
                     std::logic_error);
        EXPECT_EQ(f.manager.source(), before);
    }
}

// reset() mid-stream kept the old stream's queued buffers, which then opened the next stream (its words
// first, its times late); after finish() no next stream could start at all. Stream A's samples carry
// values from 5e6 on, stream B's from 0, so each window shows whose audio it holds.
TEST(SlidingWindowLifecycle, ResetDropsTheOldStreamsQueuedAudioAndTakesANewStream) {
    constexpr long long aValues = 5'000'000;
    auto streamA = [](SlidingWindowAsrManager &m, long long from, long long count) {
        for (long long at = from; at < from + count; at += 16000)
            m.streamAudio(slidingkit::rampBuffer(aValues + at, std::min(16000LL, from + count - at)));
    };
    struct Case {
        const char *name;
        // Leaves some of stream A queued or ended, then resets; B follows.
        std::function<void(Fixture &)> streamAThenReset;
    };
    const Case cases[] = {
        {"queued before the start",
         [&](Fixture &f) {
             streamA(f.manager, 0, 60 * 16000);
             f.manager.reset();
             f.manager.startStreaming(AudioSource::microphone);
         }},
        {"queued behind a window in progress",
         [&](Fixture &f) {
             f.batch->holdNextWindow();
             f.manager.startStreaming(AudioSource::microphone);
             streamA(f.manager, 0, 208000);
             ASSERT_TRUE(f.batch->waitUntilHeld()) << "stream A's first window never reached the decoder";
             streamA(f.manager, 208000, 60 * 16000); // waits in the queue behind the held window
             auto reset = std::async(std::launch::async, [&] { f.manager.reset(); });
             f.batch->release();
             reset.get();
         }},
        {"after finish()",
         [&](Fixture &f) {
             f.manager.startStreaming(AudioSource::microphone);
             streamA(f.manager, 0, 20 * 16000);
             f.manager.finish();
             f.manager.reset();
             f.manager.startStreaming(AudioSource::microphone);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.batch = std::make_shared<ScriptedBatchRecognizer>([](int, const RecordedWindow &w) {
            return slidingkit::tokensAt(w.first >= aValues ? std::vector<int>{1} : std::vector<int>{2});
        });
        f.manager.loadModels(f.batch);
        c.streamAThenReset(f);
        const std::size_t before = f.batch->windows().size();
        slidingkit::streamRamp(f.manager, 30 * 16000);
        const std::string text = f.manager.finish();
        EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
        EXPECT_NE(text.find("beta"), std::string::npos) << text;
        const auto windows = f.batch->windows();
        ASSERT_GT(windows.size(), before);
        EXPECT_EQ(windows[before].first, 0) << "stream B's first window starts elsewhere";
        EXPECT_EQ(windows[before].frameOffset, 0);
        for (std::size_t w = before; w < windows.size(); ++w)
            EXPECT_LT(windows[w].end, aValues) << "window " << w << " holds stream A's audio";
    }
}

// Audio streamed after the end used to vanish without a word; the caller now finds one warning.
TEST(SlidingWindowLifecycle, AudioAfterTheEndIsDroppedWithOneWarning) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancel" : "finish");
        Fixture f;
        test_support::LogCapture log("SlidingWindowASR");
        f.manager.startStreaming(AudioSource::system);
        if (cancelled)
            f.manager.cancel();
        else
            f.manager.finish();
        const auto windows = f.batch->windows().size();
        slidingkit::streamRamp(f.manager, 48000);
        EXPECT_EQ(log.containing("is dropped: this stream has ended").size(), 1u);
        EXPECT_EQ(f.batch->windows().size(), windows);
    }
}

// A negative context passes validate() but moves a window edge past audio no window ever covers: with
// left -5 s each window skipped the first 5 s of its chunk, with right -3 s the last 3 s. A context that
// is not a number passes validate() too, and was taken as no context at all.
TEST(SlidingWindowLifecycle, ANegativeOrNonNumberContextIsRefusedAtStart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> contexts[] = {{-5.0, 2.0}, {2.0, -3.0}, {nan, 2.0}, {2.0, nan}};
    for (const auto &[left, right] : contexts) {
        SCOPED_TRACE(std::to_string(left) + " " + std::to_string(right));
        SlidingWindowAsrManager manager(
            SlidingWindowAsrConfig(11.0, 1.0, left, right, 10.0, 0.8, std::nullopt, std::nullopt));
        auto batch = std::make_shared<ScriptedBatchRecognizer>();
        manager.loadModels(batch);
        try {
            manager.startStreaming(AudioSource::system);
            slidingkit::streamRamp(manager, 400000);
            manager.finish();
            ADD_FAILURE() << "streamed with " << batch->windows().size() << " windows";
        } catch (const SlidingWindowAsrError &error) {
            EXPECT_EQ(error.errorCase(), SlidingWindowAsrError::Case::invalidConfiguration);
        }
        EXPECT_FALSE(manager.isRecognitionRunning());
    }
}

TEST(SlidingWindowLifecycle, LogsTheConfigurationAndTheStartInShortestForm) {
    test_support::LogCapture log("SlidingWindowASR");
    Fixture f;
    f.manager.startStreaming(AudioSource::system);
    f.manager.finish();
    EXPECT_TRUE(log.has("Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
    EXPECT_TRUE(log.has("Starting sliding-window ASR engine for source: system..."));
    EXPECT_TRUE(log.has("Sliding-window ASR engine started successfully"));
    EXPECT_TRUE(log.has("Final transcription: 0 characters"));
}

TEST(SlidingWindowLifecycle, DecoderStateHasOneLayerForTheSmallModelAndTwoOtherwise) {
    for (const auto &[version, layers] :
         {std::pair{AsrModelVersion::tdtCtc110m, 1}, std::pair{AsrModelVersion::v3, 2},
          std::pair{AsrModelVersion::v2, 2}}) {
        SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultPreset());
        manager.loadModels(
            std::make_shared<ScriptedBatchRecognizer>(ScriptedBatchRecognizer::Script{}, version));
        manager.startStreaming(AudioSource::microphone);
        manager.finish();
        const auto state = manager.decoderState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->hiddenState->shape()[0], layers);
    }
}

} // namespace slidingschedule_test
