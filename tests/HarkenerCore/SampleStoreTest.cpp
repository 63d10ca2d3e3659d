#include "HarkenerCore/SampleStore.h"

#include "platform/audio/AudioFileReader.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <future>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace HarkenerCore {
namespace {

std::vector<float> storeRamp(int64_t from, int64_t to) {
    std::vector<float> values(static_cast<size_t>(to - from));
    std::iota(values.begin(), values.end(), static_cast<float>(from));
    return values;
}

// Everything a reader decodes from an audio file, first channel only.
std::vector<float> readStoredRecording(platform::audio::AudioFileReader &reader) {
    auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
    std::vector<float> out;
    while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
        out.insert(out.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + got);
    return out;
}

TEST(SampleStore, ReadsAndDiscardsByAbsoluteIndex) {
    SampleStore store;
    store.append(storeRamp(0, 100));
    store.discard(40);
    EXPECT_EQ(store.count(), 100);
    EXPECT_EQ(store.base(), 40);
    struct Row {
        int64_t from, to;
        std::vector<float> expected;
    };
    const std::vector<Row> rows = {
        {30, 50, storeRamp(40, 50)}, {90, 200, storeRamp(90, 100)}, {100, 120, {}}, {0, 40, {}}, {60, 50, {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(store.samples(row.from, row.to), row.expected) << row.from << "..<" << row.to;

    store.discard(1000);
    EXPECT_EQ(store.base(), 100);
    EXPECT_EQ(store.count(), 100);
    EXPECT_TRUE(store.samples(0, 1000).empty());
    store.discard(50);
    EXPECT_EQ(store.base(), 100);
    store.append(std::vector<float>{});
    EXPECT_EQ(store.count(), 100);
    store.append(storeRamp(100, 110));
    EXPECT_EQ(store.samples(95, 105), storeRamp(100, 105));
}

TEST(SampleStore, ManySmallDiscardsKeepTheRightSamples) {
    SampleStore store;
    for (int64_t at = 0; at < 10000; at += 100) {
        store.append(storeRamp(at, at + 100));
        store.discard(at + 50);
        ASSERT_EQ(store.samples(at + 40, at + 60), storeRamp(at + 50, at + 60)) << at;
    }
}

TEST(SampleStore, ALongRunReservedAtOnceAndLetGoKeepsItsTail) {
    SampleStore store;
    store.reserve(3'000'000);
    for (int64_t at = 0; at < 3'000'000; at += 500'000)
        store.append(storeRamp(at, at + 500'000));
    store.discard(2'999'000); // leaves far less than the room reserved
    EXPECT_EQ(store.samples(2'998'990, 3'000'010), storeRamp(2'999'000, 3'000'000));
    store.reserve(3'000'100);
    store.append(storeRamp(3'000'000, 3'000'100));
    EXPECT_EQ(store.count(), 3'000'100);
    EXPECT_EQ(store.samples(2'999'990, 3'000'100), storeRamp(2'999'990, 3'000'100));
}

TEST(SampleStore, WritesTheRecordingAsAacIntoAFolderItMakes) {
    testsupport::AudioFixtureFolder folder;
    const auto file = folder.path() / "missing" / "deeper" / "audio.m4a";
    const std::vector<float> tone = testsupport::makeTone(440, 16000, 32000, 0.5f);
    {
        SampleStore store(file);
        EXPECT_TRUE(store.isRecording());
        for (size_t at = 0; at < tone.size(); at += 1000) // runs that do not match the encoder's frames
            store.append(std::vector<float>(
                tone.begin() + static_cast<std::ptrdiff_t>(at),
                tone.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, tone.size()))));
        store.closeFile();
        EXPECT_FALSE(store.isRecording());
        store.append(storeRamp(0, 10)); // after closing, samples still reach readers
        EXPECT_EQ(store.count(), 32010);
    }
    platform::audio::AudioFileReader reader(file);
    EXPECT_EQ(reader.processingFormat().sampleRate, 16000);
    EXPECT_EQ(reader.processingFormat().channelCount, 1u);
    const std::vector<float> decoded = readStoredRecording(reader);
    EXPECT_NEAR(static_cast<double>(decoded.size()), 32000.0, 1024.0);
    // The tone survives: level and pitch (zero crossings) in the middle second.
    ASSERT_GE(decoded.size(), 24000u);
    EXPECT_NEAR(testsupport::rms(decoded.data() + 8000, 16000), 0.5 / std::sqrt(2.0), 0.05);
    int crossings = 0;
    for (size_t i = 8001; i < 24000; ++i)
        crossings += (decoded[i - 1] < 0) != (decoded[i] < 0);
    EXPECT_NEAR(crossings, 880, 10);
}

TEST(SampleStore, ARecordingFileThatCannotBeMadeLeavesAStoreWithoutRecordingThatSaysWhy) {
    testsupport::AudioFixtureFolder folder;
    const auto blocker = folder.path() / "plain-file";
    testsupport::writeBytes(blocker, {1, 2, 3});
    std::filesystem::create_directories(folder.path() / "a-folder");
    // Read-only places are left out: the tests run as root, whom permission bits do not stop.
    for (const auto &path : {blocker / "audio.m4a", folder.path() / "a-folder",
                             std::filesystem::path("/proc/harkener-no-such/audio.m4a")}) {
        SampleStore store(path);
        EXPECT_FALSE(store.isRecording()) << path;
        ASSERT_TRUE(store.recordingFailure().has_value()) << path;
        EXPECT_NE(store.recordingFailure()->find(path.string()), std::string::npos)
            << *store.recordingFailure();
        store.append(storeRamp(0, 5));
        EXPECT_EQ(store.samples(0, 5), storeRamp(0, 5));
        store.closeFile();
    }
    SampleStore written(folder.path() / "audio.m4a");
    written.append(storeRamp(0, 5000));
    written.closeFile();
    written.append(storeRamp(5000, 5010)); // after the close: no failure, only no longer written
    EXPECT_EQ(written.recordingFailure(), std::nullopt);
}

// A named pipe at the recording's place would hold the start until some reader opened it, and a
// device is no recording either: the store works without a file and says why.
TEST(SampleStore, ARecordingPlaceThatIsNoRegularFileIsNotOpened) {
    testsupport::AudioFixtureFolder folder;
    const auto pipe = folder.path() / "pipe.m4a";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto pipeLink = folder.path() / "link-to-pipe.m4a";
    std::filesystem::create_symlink(pipe, pipeLink);
    for (const auto &path : {pipe, pipeLink, std::filesystem::path("/dev/full")}) {
        auto made = std::async(std::launch::async, [path] { return std::make_unique<SampleStore>(path); });
        if (made.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the waiting open through, so the test ends and says what happened.
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            made.wait();
            ::close(reader);
            ADD_FAILURE() << "the store waited for a reader of " << path;
            continue;
        }
        const auto store = made.get();
        EXPECT_FALSE(store->isRecording()) << path;
        ASSERT_TRUE(store->recordingFailure().has_value()) << path;
        EXPECT_NE(store->recordingFailure()->find(path.string()), std::string::npos)
            << *store->recordingFailure();
        store->append(storeRamp(0, 5));
        EXPECT_EQ(store->samples(0, 5), storeRamp(0, 5));
    }
}

} // namespace
} // namespace HarkenerCore
