#include "HarkenerCore/FileAudioSource.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace HarkenerCore {
namespace {

using namespace std::chrono_literals;

std::vector<float> decodeReplayFile(const std::filesystem::path &path) {
    platform::audio::AudioFileReader reader(path);
    auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
    std::vector<float> out;
    while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
        out.insert(out.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + got);
    return out;
}

struct ReplayRig {
    testsupport::AudioFixtureFolder folder;
    platform::sys::ManualClock clock;

    std::filesystem::path wav(const std::string &name, size_t frames, int rate = 16000, int channels = 1) {
        const auto path = folder.path() / name;
        std::vector<std::vector<float>> data(static_cast<size_t>(channels),
                                             testsupport::makeNoise(frames, 7, 0.5f));
        testsupport::writeBytes(path, testsupport::wavBytes16(data, static_cast<uint32_t>(rate)));
        return path;
    }
};

TEST(FileAudioSource, FeedsWithTheClockAndOnlyWhenAsked) {
    ReplayRig f;
    const auto file = f.wav("ten.wav", 160000);
    struct Row {
        double speed;
        int loops;
        std::chrono::milliseconds after;
        int64_t expected;
    };
    const std::vector<Row> rows = {
        {20, 3, 1000ms, 320000}, // 1 s at 20 times real time
        {20, 1, 1000ms, 160000}, // capped at the total
        {1, 1, 500ms, 8000},
        {1e300, 2, 1000ms, 320000}, // a huge speed saturates at the total
    };
    // A speed that is not a positive finite number would never feed anything: the replay would never
    // be done. It is refused by name, before the recording file is made.
    for (const double speed : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
        const auto recording = f.folder.path() / "refused.m4a";
        try {
            FileAudioSource refused(file, speed, 1, recording, f.clock);
            ADD_FAILURE() << "speed " << speed << " was accepted";
        } catch (const FileAudioSourceError &error) {
            EXPECT_NE(std::string(error.what()).find("speed"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(recording)) << "speed " << speed;
    }
    for (const Row &row : rows) {
        FileAudioSource source(file, row.speed, row.loops, std::nullopt, f.clock);
        f.clock.advance(10s);
        EXPECT_EQ(source.sampleCount(), 0) << "before start";
        source.start();
        f.clock.advance(row.after);
        EXPECT_EQ(source.sampleCount(), row.expected) << "speed " << row.speed << ", loops " << row.loops;
    }
}

TEST(FileAudioSource, LoopsThroughTheFileAndStopsAtTheTotal) {
    ReplayRig f;
    const auto file = f.wav("one.wav", 16000);
    const std::vector<float> once = decodeReplayFile(file);
    FileAudioSource source(file, 1, 3, std::nullopt, f.clock);
    source.start();
    f.clock.advance(2500ms);
    EXPECT_EQ(source.sampleCount(), 40000);
    EXPECT_FALSE(source.done());
    f.clock.advance(600ms);
    EXPECT_EQ(source.sampleCount(), 48000);
    EXPECT_TRUE(source.done());
    f.clock.advance(10s);
    EXPECT_EQ(source.sampleCount(), 48000);
    const std::vector<float> all = source.samples(0, 100000);
    ASSERT_EQ(all.size(), 48000u);
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(std::equal(once.begin(), once.end(), all.begin() + pass * 16000)) << "pass " << pass;
    EXPECT_EQ(source.stop(), 48000);
}

TEST(FileAudioSource, ZeroLoopsIsDoneAtOnceAndStopEndsTheFeeding) {
    ReplayRig f;
    const auto file = f.wav("one.wav", 16000);
    FileAudioSource none(file, 20, 0, std::nullopt, f.clock);
    EXPECT_TRUE(none.done());
    none.start();
    f.clock.advance(5s);
    EXPECT_EQ(none.sampleCount(), 0);

    FileAudioSource stopped(file, 1, 1, std::nullopt, f.clock);
    stopped.start();
    f.clock.advance(250ms);
    EXPECT_EQ(stopped.sampleCount(), 4000);
    f.clock.advance(250ms);
    EXPECT_EQ(stopped.stop(), 4000) << "stop feeds nothing more";
    f.clock.advance(5s);
    EXPECT_EQ(stopped.sampleCount(), 4000);
    stopped.start();
    EXPECT_EQ(stopped.sampleCount(), 4000) << "a stopped replay stays stopped";
    EXPECT_FALSE(stopped.done());
}

TEST(FileAudioSource, ACompressedFileThatEndsEarlyStillGetsDone) {
    ReplayRig f;
    const auto file = f.folder.path() / "short.mp3";
    testsupport::encodeAudioFile(file, {testsupport::makeTone(440, 16000, 16000)}, 16000,
                                 testsupport::AudioEncoding::mp3);
    const auto real = static_cast<int64_t>(decodeReplayFile(file).size());
    ASSERT_GT(static_cast<int64_t>(platform::audio::AudioFileReader(file).estimatedLength()), real)
        << "the fixture no longer announces more than it holds";
    FileAudioSource source(file, 20, 2, std::nullopt, f.clock);
    source.start();
    f.clock.advance(10s);
    EXPECT_EQ(source.sampleCount(), 2 * real);
    EXPECT_TRUE(source.done());
    EXPECT_EQ(source.total(), 2 * real);
}

TEST(FileAudioSource, AFileCutShortWhileItPlaysEndsTheFeedingWithItsReadError) {
    ReplayRig f;
    const auto file = f.wav("ten.wav", 160000);
    FileAudioSource source(file, 1, 1, std::nullopt, f.clock);
    source.start();
    f.clock.advance(1s);
    EXPECT_EQ(source.sampleCount(), 16000);
    EXPECT_EQ(source.failure(), std::nullopt);
    std::filesystem::resize_file(file, 44); // only the header is left
    // What the decoder read ahead still plays; then every read fails.
    int64_t fed = 0;
    for (int call = 0; call < 10 + FileAudioSource::failedReadsToGiveUp && !source.failure(); ++call) {
        f.clock.advance(1s);
        fed = source.sampleCount();
    }
    const auto failure = source.failure();
    ASSERT_TRUE(failure.has_value()) << "the read error is taken as lasting";
    EXPECT_NE(failure->find(file.string()), std::string::npos) << *failure;
    EXPECT_FALSE(source.done());
    f.clock.advance(10s);
    EXPECT_EQ(source.sampleCount(), fed) << "nothing more is read";
}

TEST(FileAudioSource, RefusesWhatIsNot16kHzMonoAndCopiesTheReplayToTheRecording) {
    ReplayRig f;
    EXPECT_THROW(FileAudioSource(f.wav("stereo.wav", 1600, 16000, 2), 1, 1), FileAudioSourceError);
    EXPECT_THROW(FileAudioSource(f.wav("fast.wav", 1600, 48000, 1), 1, 1), FileAudioSourceError);
    EXPECT_ANY_THROW(FileAudioSource(f.folder.path() / "absent.wav", 1, 1));

    const auto recording = f.folder.path() / "rec" / "audio.m4a";
    FileAudioSource source(f.wav("one.wav", 16000), 20, 2, recording, f.clock);
    EXPECT_TRUE(std::filesystem::exists(recording)) << "the recording file is made at once";
    source.start();
    f.clock.advance(1s);
    EXPECT_EQ(source.sampleCount(), 32000);
    EXPECT_EQ(source.stop(), 32000);
    EXPECT_NEAR(static_cast<double>(decodeReplayFile(recording).size()), 32000.0, 1024.0);
    EXPECT_EQ(source.recordingFailure(), std::nullopt);
}

// The replay's recording is the caller's to report as its own (a dictation's history file): one that
// cannot be made, or is removed while the replay writes it, is told by recordingFailure(), naming
// the file, while the replay itself feeds on to its end.
TEST(FileAudioSource, ARecordingThatFailsIsToldApartFromTheReplay) {
    ReplayRig f;
    const auto file = f.wav("one.wav", 16000);
    std::ofstream(f.folder.path() / "blocker") << "a file where a folder should be";
    struct Case {
        const char *name;
        std::filesystem::path recording;
        bool removeWhilePlaying;
    };
    for (const Case &c : {Case{"cannot be made", f.folder.path() / "blocker" / "audio.m4a", false},
                          Case{"removed while it records", f.folder.path() / "kept" / "audio.m4a", true}}) {
        SCOPED_TRACE(c.name);
        FileAudioSource source(file, 20, 2, c.recording, f.clock);
        source.start();
        if (c.removeWhilePlaying)
            std::filesystem::remove(c.recording);
        f.clock.advance(1s);
        EXPECT_EQ(source.sampleCount(), 32000);
        EXPECT_TRUE(source.done());
        EXPECT_EQ(source.stop(), 32000);
        const auto failure = source.recordingFailure();
        ASSERT_TRUE(failure.has_value()) << "the recording's failure is not told";
        EXPECT_NE(failure->find(c.recording.string()), std::string::npos) << *failure;
        EXPECT_EQ(source.failure(), std::nullopt) << "the replay did not fail";
    }
}

} // namespace
} // namespace HarkenerCore
