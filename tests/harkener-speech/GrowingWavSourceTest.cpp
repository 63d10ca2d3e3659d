#include "harkener-speech/Meetings/GrowingWavSource.h"
#include "harkener-speech/Meetings/Pcm16ToFloat.h"
#include "harkener-speech/Meetings/ScriptedReplaySource.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using harkener::GrowingWavSource;
using harkener::ScriptedReplaySource;
namespace fs = std::filesystem;

namespace {

void growingWavAppend(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Samples -32768, -32767, ... as little-endian 16-bit bytes, one value per index.
std::vector<uint8_t> growingWavSampleBytes(int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<uint16_t>(static_cast<int16_t>(i * 7 - 32768));
        bytes.push_back(static_cast<uint8_t>(value & 0xff));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

} // namespace

TEST(Pcm16ToFloatTest, DividesLittleEndianSamplesBy32768AndIgnoresAnOddByte) {
    EXPECT_EQ(harkener::pcm16ToFloat(std::vector<uint8_t>{0x00, 0x80}), std::vector<float>{-1.0f});
    EXPECT_EQ(harkener::pcm16ToFloat(std::vector<uint8_t>{0xff, 0x7f}),
              std::vector<float>{0.999969482421875f});
    EXPECT_EQ(harkener::pcm16ToFloat(std::vector<uint8_t>{0x00, 0x40, 0x12}), std::vector<float>{0.5f});
}

TEST(GrowingWavSourceTest, ReadsEverySampleOnceWhileAWriterAppendsInUnevenPieces) {
    test_support::TempFolder folder;
    const fs::path wav = folder.path() / "meeting.wav";
    growingWavAppend(wav, std::vector<uint8_t>(44, 0xAB)); // never read: the header is skipped
    const int total = 50000;
    const auto bytes = growingWavSampleBytes(total);
    const std::vector<float> expected = harkener::pcm16ToFloat(bytes);

    GrowingWavSource source(wav);
    source.start();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // Odd piece lengths leave half-written samples between the reader's looks.
        const std::size_t lengths[] = {1, 3, 1001, 7, 2, 4095, 33, 1};
        std::size_t at = 0;
        for (int i = 0; at < bytes.size(); ++i) {
            const std::size_t length = std::min(lengths[i % 8], bytes.size() - at);
            growingWavAppend(wav,
                             std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + length)));
            at += length;
        }
        written = true;
    });
    std::vector<float> read;
    int64_t seen = 0;
    while (!written || seen < total) {
        const int64_t count = source.sampleCount();
        ASSERT_GE(count, seen);
        const auto fresh = source.samples(seen, count);
        read.insert(read.end(), fresh.begin(), fresh.end());
        source.discard(count);
        seen = count;
        if (written && seen == total)
            break;
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(source.samples(0, seen).empty()); // discarded
    EXPECT_EQ(source.stop(), total);
}

TEST(GrowingWavSourceTest, CountsOnlyWholeSamplesAfterTheHeaderAndFreezesAtStop) {
    test_support::TempFolder folder;
    const fs::path wav = folder.path() / "meeting.wav";
    growingWavAppend(wav, std::vector<uint8_t>(43, 0));
    GrowingWavSource source(wav);
    source.start();
    EXPECT_EQ(source.sampleCount(), 0);
    growingWavAppend(wav, {0x00}); // 44 bytes
    EXPECT_EQ(source.sampleCount(), 0);
    growingWavAppend(wav, {0x00}); // 45 bytes: half a sample
    EXPECT_EQ(source.sampleCount(), 0);
    growingWavAppend(wav, {0x40}); // 46 bytes
    EXPECT_EQ(source.sampleCount(), 1);
    EXPECT_EQ(source.samples(0, 1), std::vector<float>{0.5f});
    growingWavAppend(wav, {0x00, 0x80});
    EXPECT_EQ(source.stop(), 2);
    growingWavAppend(wav, {0x00, 0x80});
    EXPECT_EQ(source.sampleCount(), 2);
    EXPECT_EQ(source.stop(), 2);
    EXPECT_EQ(source.samples(0, 5), (std::vector<float>{0.5f, -1.0f}));
}

TEST(GrowingWavSourceTest, StartFailsWhenTheFileCannotBeOpened) {
    test_support::TempFolder folder;
    GrowingWavSource source(folder.path() / "absent.wav");
    EXPECT_THROW(source.start(), std::system_error);
    EXPECT_EQ(source.sampleCount(), 0);
    EXPECT_EQ(source.stop(), 0);
}

TEST(GrowingWavSourceTest, StartRefusesWhatIsNoRegularFileOfWavSizeWithoutWaitingOnIt) {
    test_support::TempFolder folder;
    const fs::path pipe = folder.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path huge = folder.path() / "huge.wav";
    std::ofstream(huge).put('\0');
    fs::resize_file(huge, GrowingWavSource::largestFileBytes + 1); // sparse: takes no disk
    const struct {
        fs::path path;
        std::string failure;
    } cases[] = {
        {folder.path(), "not a regular file"},
        {pipe, "not a regular file"}, // a blocking open would wait here for a writer
        {"/dev/zero", "not a regular file"},
        {huge, "the file holds 4294967304 bytes, more than a WAV file can (4294967303)"},
    };
    for (const auto &c : cases) {
        GrowingWavSource source(c.path);
        try {
            source.start();
            ADD_FAILURE() << c.path << " started";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), c.failure) << c.path;
        }
        EXPECT_EQ(source.sampleCount(), 0) << c.path;
    }
}

TEST(GrowingWavSourceTest, AFileGrownPastWavSizeFailsTheCountAndTheStop) {
    test_support::TempFolder folder;
    const fs::path wav = folder.path() / "meeting.wav";
    growingWavAppend(wav, std::vector<uint8_t>(48, 0));
    GrowingWavSource source(wav);
    source.start();
    EXPECT_EQ(source.sampleCount(), 2);
    fs::resize_file(wav, GrowingWavSource::largestFileBytes + 2);
    EXPECT_THROW(source.sampleCount(), std::runtime_error);
    EXPECT_THROW(source.stop(), std::runtime_error);
    EXPECT_EQ(source.stop(), 2) << "stopped: the count stays as read";
    EXPECT_EQ(source.samples(0, 2), std::vector<float>(2, 0.0f));
}

TEST(ScriptedReplaySourceTest, ServesTheScriptedCountsThenTheLastCut) {
    std::vector<float> samples(500000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i);
    ScriptedReplaySource source(samples, {16000, 48000, 1000000});
    int exhausted = 0;
    source.setExhaustionCallback([&] { ++exhausted; });
    source.start();
    EXPECT_EQ(source.sampleCount(), 16000);
    EXPECT_EQ(source.sampleCount(), 48000);
    EXPECT_EQ(source.sampleCount(), 500000);
    EXPECT_EQ(exhausted, 0);
    source.discard(32000);
    source.discard(32000); // repeated: no new cut
    source.discard(20000); // lower: none either
    EXPECT_EQ(source.sampleCount(), 32000);
    EXPECT_EQ(exhausted, 1);
    source.discard(40000);
    EXPECT_EQ(source.sampleCount(), 40000);
    EXPECT_EQ(exhausted, 1);
    EXPECT_EQ(source.cuts(), (std::vector<int64_t>{32000, 40000}));

    EXPECT_EQ(source.samples(-5, 10), std::vector<float>(samples.begin(), samples.begin() + 10));
    EXPECT_TRUE(source.samples(499999, 600000) == std::vector<float>{499999.0f});
    EXPECT_TRUE(source.samples(600000, 700000).empty());
    EXPECT_TRUE(source.samples(10, 5).empty());

    EXPECT_EQ(source.stop(), 500000);
    source.discard(60000); // after stop: no cut, but the position still moves
    EXPECT_EQ(source.cuts(), (std::vector<int64_t>{32000, 40000}));
    EXPECT_EQ(source.sampleCount(), 60000);
}
