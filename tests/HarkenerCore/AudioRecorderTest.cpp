#include "HarkenerCore/AudioRecorder.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/AudioFileReader.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Tone.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace HarkenerCore {
namespace {

using platform::audio::AudioError;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

// An input the test feeds by hand, on its own thread.
class RecorderScriptedInput final : public platform::audio::AudioInput {
public:
    explicit RecorderScriptedInput(AudioFormat format) : format_(format) {}
    AudioFormat open() override {
        ++opens;
        return format_;
    }
    void start(BufferHandler handler) override {
        if (failStart)
            throw AudioError(AudioError::Code::captureFailed, "Cannot record from the audio server: busy");
        failure_.reset();
        handler_ = std::move(handler);
        onEnd_ = nextOnEnd_;
        ++starts;
    }
    void stop() override {
        handler_ = nullptr;
        onEnd_ = nullptr;
        ++stops;
    }
    std::optional<std::string> failure() const override { return failure_; }
    void setOnEnd(EndHandler handler) override { nextOnEnd_ = std::move(handler); }
    // The server goes away: delivery ends on its own, the input says why and tells its end
    // handler once, as PulseCapture does.
    void lose(const std::string &reason) {
        handler_ = nullptr;
        const bool first = !failure_;
        if (first)
            failure_ = reason;
        if (first && onEnd_)
            onEnd_(*failure_);
    }
    // Delivers one buffer of planar channels (all the same length).
    void deliver(const std::vector<std::vector<float>> &channels) {
        AudioFormat planar = format_;
        auto buffer = PCMBuffer::make(planar, channels[0].size());
        for (uint32_t c = 0; c < channels.size(); ++c)
            std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData(c));
        buffer->setFrameLength(static_cast<uint32_t>(channels[0].size()));
        if (handler_)
            handler_(*buffer);
    }

    int opens = 0, starts = 0, stops = 0;
    bool failStart = false;

private:
    AudioFormat format_;
    BufferHandler handler_;
    EndHandler onEnd_, nextOnEnd_;
    std::optional<std::string> failure_;
};

AudioFormat recorderStereo48k() {
    return AudioFormat{48000, 2, platform::audio::SampleFormat::float32, false};
}

struct ScriptedRecorder {
    RecorderScriptedInput *input;
    std::unique_ptr<AudioRecorder> recorder;
    explicit ScriptedRecorder(AudioFormat format, std::optional<std::filesystem::path> file = std::nullopt) {
        auto owned = std::make_unique<RecorderScriptedInput>(format);
        input = owned.get();
        recorder = std::make_unique<AudioRecorder>(std::move(file), std::move(owned));
    }
};

size_t recordedFileLength(const std::filesystem::path &path) {
    platform::audio::AudioFileReader reader(path);
    auto buffer = PCMBuffer::make(reader.processingFormat(), 65536);
    size_t n = 0;
    while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
        n += got;
    return n;
}

TEST(AudioRecorder, LevelOfEachBufferFromItsMonoMix) {
    struct Row {
        const char *name;
        float left, right; // constant per channel; "square" alternates the sign each frame
        bool square;
        float level;
    };
    const std::vector<Row> rows = {
        {"silence", 0, 0, false, 0.0f},
        {"full-scale square wave", 1, 1, true, 1.0f},
        {"mean of the channels: 0.2", 0.5f, -0.1f, false, (10.0f * std::log10(0.04f) + 50.0f) / 40.0f},
        {"opposite channels cancel", 0.7f, -0.7f, false, 0.0f},
    };
    for (const Row &row : rows) {
        ScriptedRecorder s(recorderStereo48k());
        std::vector<float> levels;
        s.recorder->setOnLevel([&](float level) { levels.push_back(level); });
        s.recorder->start();
        std::vector<float> left(1024), right(1024);
        for (size_t i = 0; i < left.size(); ++i) {
            const float sign = row.square && i % 2 ? -1.0f : 1.0f;
            left[i] = sign * row.left;
            right[i] = sign * row.right;
        }
        s.input->deliver({left, right});
        ASSERT_EQ(levels.size(), 1u) << row.name;
        EXPECT_NEAR(levels[0], row.level, 1e-5) << row.name;
        s.recorder->stop();
    }
}

// A level that is not a number cannot go into a levels event: the meter would get an error instead.
// NaN samples count as silence in the power, as they do in the peaks; an infinite one is loud.
TEST(AudioRecorder, SamplesThatAreNoNumberLeaveTheLevelANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char *name;
        float value, other; // frame 0 holds `value` in both channels, every other frame `other`
        float level;
    };
    const std::vector<Row> rows = {
        {"one NaN in silence", nan, 0, 0.0f},
        {"NaN everywhere", nan, nan, 0.0f},
        {"one NaN in a full-scale signal", nan, 1, 1.0f},
        {"one infinite sample", inf, 0, 1.0f},
    };
    for (const Row &row : rows) {
        ScriptedRecorder s(recorderStereo48k());
        std::vector<float> levels;
        std::vector<float> peaks;
        s.recorder->setOnLevel([&](float level) { levels.push_back(level); });
        s.recorder->setOnLevels(
            [&](const std::vector<float> &p) { peaks.insert(peaks.end(), p.begin(), p.end()); });
        s.recorder->start();
        std::vector<float> channel(1024, row.other);
        channel[0] = row.value;
        s.input->deliver({channel, channel});
        ASSERT_EQ(levels.size(), 1u) << row.name;
        EXPECT_NEAR(levels[0], row.level, 1e-5) << row.name;
        for (float peak : peaks)
            EXPECT_TRUE(peak >= 0 && peak <= 1) << row.name << ": peak " << peak;
        s.recorder->stop();
    }
}

TEST(AudioRecorder, PeaksOfTenMillisecondSlicesRunAcrossBuffers) {
    ScriptedRecorder s(recorderStereo48k());
    std::vector<std::string> order;
    std::vector<std::vector<float>> peakCalls;
    s.recorder->setOnLevel([&](float) {
        order.push_back("level");
        s.recorder->sampleCount(); // the recorder's lock is free while callbacks run
    });
    s.recorder->setOnLevels([&](const std::vector<float> &peaks) {
        order.push_back("peaks");
        peakCalls.push_back(peaks);
    });
    s.recorder->start();
    // 3 x 700 frames: slices of 480 end at 480, 960, 1440, 1920. A spike of 3 at frame 600 lies in
    // the slice that spans the first two buffers; 0.25 elsewhere.
    std::vector<float> all(2100, 0.25f);
    all[600] = 3.0f;
    for (int b = 0; b < 3; ++b) {
        std::vector<float> part(all.begin() + b * 700, all.begin() + (b + 1) * 700);
        s.input->deliver({part, part});
    }
    EXPECT_EQ(order, (std::vector<std::string>{"level", "peaks", "level", "peaks", "level", "peaks"}));
    ASSERT_EQ(peakCalls.size(), 3u);
    EXPECT_EQ(peakCalls[0], (std::vector<float>{0.25f}));
    EXPECT_EQ(peakCalls[1], (std::vector<float>{1.0f})) << "peaks above 1 are reported as 1";
    EXPECT_EQ(peakCalls[2], (std::vector<float>{0.25f, 0.25f}));

    // A buffer that completes no slice gets no peaks call.
    order.clear();
    s.input->deliver({std::vector<float>(100, 0.1f), std::vector<float>(100, 0.1f)});
    EXPECT_EQ(order, (std::vector<std::string>{"level"}));
    s.recorder->stop();
}

TEST(AudioRecorder, ConvertsTo16kHzAndKeepsOneRecordingPerStart) {
    testsupport::AudioFixtureFolder folder;
    const auto file = folder.path() / "history" / "audio.m4a";
    ScriptedRecorder s(recorderStereo48k(), file);
    s.recorder->start();
    s.recorder->start(); // ignored while recording
    EXPECT_EQ(s.input->opens, 1);
    const std::vector<float> tone = testsupport::makeTone(440, 48000, 48000, 0.5f);
    for (size_t at = 0; at < tone.size(); at += 4096) {
        std::vector<float> part(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                tone.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, tone.size())));
        s.input->deliver({part, part});
    }
    const int64_t count = s.recorder->stop();
    EXPECT_NEAR(static_cast<double>(count), 16000.0, 64.0);
    EXPECT_EQ(s.recorder->stop(), count);
    EXPECT_FALSE(s.recorder->isRecording());
    const std::vector<float> converted = s.recorder->samples(0, count);
    EXPECT_NEAR(testsupport::rms(converted.data() + 4000, 8000), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(static_cast<double>(recordedFileLength(file)), static_cast<double>(count), 1024.0);

    s.recorder->start();
    EXPECT_EQ(s.recorder->sampleCount(), 0) << "a new start begins a new recording";
    s.recorder->stop();
}

// A start that fails after a finished recording takes nothing of it: its samples and its file stay
// readable, also after a stop; the next start that succeeds begins the new recording.
TEST(AudioRecorder, AFailedStartLeavesTheLastRecordingReadable) {
    testsupport::AudioFixtureFolder folder;
    const auto file = folder.path() / "audio.m4a";
    ScriptedRecorder s(recorderStereo48k(), file);
    const std::vector<float> tone = testsupport::makeTone(440, 48000, 48000, 0.5f);
    s.recorder->start();
    for (size_t at = 0; at < tone.size(); at += 4096) {
        std::vector<float> part(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                tone.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, tone.size())));
        s.input->deliver({part, part});
    }
    const int64_t count = s.recorder->stop();
    const std::vector<float> recorded = s.recorder->samples(0, count);
    const size_t fileLength = recordedFileLength(file);
    ASSERT_GT(fileLength, 8000u);

    s.input->failStart = true;
    EXPECT_THROW(s.recorder->start(), AudioError);
    EXPECT_EQ(s.recorder->stop(), count);
    EXPECT_EQ(s.recorder->samples(0, count), recorded);
    EXPECT_FALSE(s.recorder->failure()) << *s.recorder->failure();
    EXPECT_EQ(recordedFileLength(file), fileLength);

    s.input->failStart = false;
    s.recorder->start();
    EXPECT_EQ(s.recorder->sampleCount(), 0);
    std::vector<float> part(tone.begin(), tone.begin() + 4800);
    s.input->deliver({part, part});
    EXPECT_NEAR(static_cast<double>(s.recorder->stop()), 1600.0, 64.0);
}

TEST(AudioRecorder, ALostInputAndAnUnwritableFileAreItsFailureWhileTheSamplesStay) {
    testsupport::AudioFixtureFolder folder;
    ScriptedRecorder lost(recorderStereo48k(), folder.path() / "lost.m4a");
    lost.recorder->start();
    const std::vector<float> tone = testsupport::makeTone(440, 48000, 4800, 0.5f);
    lost.input->deliver({tone, tone});
    EXPECT_EQ(lost.recorder->failure(), std::nullopt);
    lost.input->lose("Cannot record from the audio server: Connection terminated");
    const int64_t count = lost.recorder->stop();
    EXPECT_NEAR(static_cast<double>(count), 1600.0, 64.0) << "what came before the loss is kept";
    EXPECT_EQ(lost.recorder->failure(), "Cannot record from the audio server: Connection terminated");
    lost.recorder->start();
    EXPECT_EQ(lost.recorder->failure(), std::nullopt) << "a new start is a new recording";
    lost.recorder->stop();

    std::filesystem::create_directories(folder.path() / "a-folder");
    ScriptedRecorder unwritable(recorderStereo48k(), folder.path() / "a-folder");
    EXPECT_EQ(unwritable.recorder->failure(), std::nullopt) << "nothing is opened before the start";
    unwritable.recorder->start();
    ASSERT_TRUE(unwritable.recorder->failure().has_value());
    EXPECT_NE(unwritable.recorder->failure()->find((folder.path() / "a-folder").string()), std::string::npos)
        << *unwritable.recorder->failure();
    unwritable.input->deliver({tone, tone});
    EXPECT_GT(unwritable.recorder->stop(), 0) << "the samples still reach the reader";
}

// The failure callback: once per recording, with failure()'s text, while it records; a file the
// start could not make is failure()'s alone, and nothing comes after the stop.
TEST(AudioRecorder, ALostInputIsToldOnceARecordingAndNeverAfterItsStop) {
    const std::string gone = "Cannot record from the audio server: Connection terminated";
    testsupport::AudioFixtureFolder folder;
    std::filesystem::create_directories(folder.path() / "a-folder");
    struct Row {
        const char *name;
        std::optional<std::filesystem::path> file;
        int losses; // lost while recording
        bool lostAfterStop;
        size_t told;
    };
    const std::vector<Row> rows = {
        {"lost once", std::nullopt, 1, false, 1},
        {"lost after the stop", std::nullopt, 0, true, 0},
        {"a file that could not be made, then lost", folder.path() / "a-folder", 1, false, 1},
        {"a file that could not be made, nothing lost", folder.path() / "a-folder", 0, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRecorder s(recorderStereo48k(), row.file);
        std::vector<std::string> told;
        s.recorder->setOnFailure([&](const std::string &failure) { told.push_back(failure); });
        for (int round = 0; round < 2; ++round) {
            told.clear();
            s.recorder->start();
            const std::vector<float> tone = testsupport::makeTone(440, 48000, 4800, 0.5f);
            s.input->deliver({tone, tone});
            for (int i = 0; i < row.losses; ++i)
                s.input->lose(gone);
            const auto failure = s.recorder->failure();
            s.recorder->stop();
            if (row.lostAfterStop)
                s.input->lose(gone);
            ASSERT_EQ(told.size(), row.told) << "round " << round;
            if (!told.empty()) {
                EXPECT_EQ(told[0], failure) << "the callback gives what failure() says";
            }
        }
    }
}

TEST(AudioRecorder, FailuresToStartLeaveItIdle) {
    {
        ScriptedRecorder s(AudioFormat{0, 2, platform::audio::SampleFormat::float32, false});
        try {
            s.recorder->start();
            FAIL() << "started with an unusable format";
        } catch (const AudioRecorderError &error) {
            EXPECT_STREQ(error.what(), "unsupported microphone format");
            EXPECT_EQ(error.code(), 1);
            EXPECT_STREQ(AudioRecorderError::domain, "AudioRecorder");
        }
        EXPECT_FALSE(s.recorder->isRecording());
        EXPECT_EQ(s.input->stops, 1) << "the input was left open";
        EXPECT_EQ(s.recorder->stop(), 0);
    }
    ScriptedRecorder s(recorderStereo48k());
    s.input->failStart = true;
    EXPECT_THROW(s.recorder->start(), AudioError);
    EXPECT_FALSE(s.recorder->isRecording());
    s.input->failStart = false;
    s.recorder->start();
    EXPECT_TRUE(s.recorder->isRecording());
    s.recorder->stop();
}

TEST(AudioRecorder, ToModelRate) {
    const std::vector<float> at16k = testsupport::makeTone(300, 16000, 1000);
    EXPECT_EQ(AudioRecorder::toModelRate(at16k, 16000), at16k);
    EXPECT_EQ(AudioRecorder::toModelRate(at16k, 16000.7), at16k) << "the rate is truncated";
    EXPECT_TRUE(AudioRecorder::toModelRate({}, 48000).empty());
    EXPECT_TRUE(AudioRecorder::toModelRate(at16k, std::numeric_limits<double>::quiet_NaN()).empty());
    EXPECT_TRUE(AudioRecorder::toModelRate(at16k, 1e300).empty());
    const auto converted = AudioRecorder::toModelRate(testsupport::makeTone(300, 48000, 48000), 48000);
    EXPECT_NEAR(static_cast<double>(converted.size()), 16000.0, 64.0);
}

TEST(AudioRecorder, RecordsThePrivateDaemonsSource) {
    testsupport::PrivatePulse pulse(48000, 2);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    testsupport::AudioFixtureFolder folder;
    const auto file = folder.path() / "audio.m4a";
    AudioRecorder recorder(file);
    std::atomic<int> levels{0};
    recorder.setOnLevel([&](float) { ++levels; });
    recorder.start();
    recorder.start();
    const std::vector<float> tone = testsupport::makeTone(440, 48000, 48000, 0.5f);
    std::vector<float> frames;
    for (float v : tone) {
        frames.push_back(v);
        frames.push_back(v);
    }
    frames.resize(frames.size() + 2 * 8192, 0.0f); // pushes the last block through
    ASSERT_EQ(pulse.writeFrames(frames), 48000u + 8192u);
    ASSERT_TRUE(test_support::waitUntil([&] { return recorder.sampleCount() >= 16000; }))
        << "only " << recorder.sampleCount() << " samples arrived";
    const int64_t count = recorder.stop();
    EXPECT_EQ(recorder.stop(), count);
    EXPECT_GE(count, 16000);
    EXPECT_LE(count, (48000 + 8192) / 3 + 1500) << "about a third of the frames, at 16 kHz";
    EXPECT_GT(levels.load(), 0);
    const std::vector<float> recorded = recorder.samples(0, count);
    EXPECT_NEAR(testsupport::rms(recorded.data() + 4000, 8000), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(static_cast<double>(recordedFileLength(file)), static_cast<double>(count), 1024.0);
}

// A float filter stage of the sound server can hand over a NaN or an infinity; the recognisers
// refuse a piece holding one, which lost the whole dictation. Each such sample is recorded as
// silence, the others stay as they came, and each recording says so once.
TEST(AudioRecorder, ASampleThatIsNoNumberIsRecordedAsSilenceAndToldOncePerRecording) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    test_support::LogCapture log("AudioRecorder");
    AudioRecorder recorder;
    std::vector<float> frames(16000, 0.25f);
    frames[100] = std::numeric_limits<float>::quiet_NaN();
    frames[5000] = std::numeric_limits<float>::infinity();
    frames[9000] = -std::numeric_limits<float>::infinity();
    frames.resize(frames.size() + 8192, 0.0f); // pushes the last block through
    for (int take = 1; take <= 2; ++take) {
        recorder.start();
        ASSERT_EQ(pulse.writeFrames(frames), frames.size());
        ASSERT_TRUE(test_support::waitUntil([&] { return recorder.sampleCount() >= 16000; }))
            << "take " << take << ": only " << recorder.sampleCount() << " samples arrived";
        const int64_t count = recorder.stop();
        const std::vector<float> recorded = recorder.samples(0, count);
        std::size_t loud = 0;
        for (float v : recorded) {
            ASSERT_TRUE(std::isfinite(v)) << "take " << take;
            loud += v > 0.2f ? 1 : 0;
        }
        EXPECT_GE(loud, 15000u) << "take " << take << ": the finite samples stay as they came";
        EXPECT_EQ(log.containing("not a finite number").size(), static_cast<std::size_t>(take));
    }
}

TEST(AudioRecorder, AServerThatDiesWhileItRecordsIsToldAtOnceAndOnce) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    AudioRecorder recorder;
    std::mutex mutex;
    std::vector<std::string> told;
    recorder.setOnFailure([&](const std::string &failure) {
        std::lock_guard lock(mutex);
        told.push_back(failure);
    });
    const auto toldSoFar = [&] {
        std::lock_guard lock(mutex);
        return told;
    };
    recorder.start();
    ASSERT_EQ(pulse.writeFrames(std::vector<float>(8000, 0.25f)), 8000u);
    ASSERT_TRUE(test_support::waitUntil([&] { return recorder.sampleCount() > 0; })) << "no audio arrived";
    pulse.kill();
    ASSERT_TRUE(test_support::waitUntil([&] { return !toldSoFar().empty(); }))
        << "the recorder kept quiet about the lost server";
    ASSERT_TRUE(recorder.failure().has_value());
    EXPECT_EQ(toldSoFar(), std::vector<std::string>{*recorder.failure()});
    EXPECT_GT(recorder.stop(), 0) << "what came before the loss is kept";
    EXPECT_EQ(toldSoFar().size(), 1u);
}

TEST(AudioRecorder, NoServerMeansAStartFailureThatSaysSo) {
    testsupport::AudioFixtureFolder folder;
    test_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (folder.path() / "nobody").string()).c_str());
    AudioRecorder recorder;
    try {
        recorder.start();
        FAIL() << "recording started without a server";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("Connection refused"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(recorder.isRecording());
}

} // namespace
} // namespace HarkenerCore
