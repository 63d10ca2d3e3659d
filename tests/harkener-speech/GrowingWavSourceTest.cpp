#include "harkener-speech/Meetings/GrowingWavSource.h"
#include "harkener-speech/Meetings/Pcm16ToFloat.h"
#include "harkener-speech/Meetings/ScriptedReplaySource.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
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

void growingWavPut(std::vector<uint8_t> &bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void growingWavTag(std::vector<uint8_t> &bytes, const char *tag) {
    bytes.insert(bytes.end(), tag, tag + 4);
}

// The header a recorder writes before its first sample: the RIFF and data sizes still unknown.
// `tag` 0xFFFE makes an extensible format chunk whose sub-format is `subTag`; `extra` chunks of
// that many bytes come before the samples.
std::vector<uint8_t> growingWavHeader(uint16_t tag = 1, uint16_t bits = 16, uint16_t channels = 1,
                                      uint32_t rate = 16000, uint16_t subTag = 1,
                                      const std::vector<uint32_t> &extra = {}) {
    std::vector<uint8_t> h;
    growingWavTag(h, "RIFF");
    growingWavPut(h, 0xFFFFFFFF, 4);
    growingWavTag(h, "WAVE");
    growingWavTag(h, "fmt ");
    growingWavPut(h, tag == 0xFFFE ? 40 : 16, 4);
    growingWavPut(h, tag, 2);
    growingWavPut(h, channels, 2);
    growingWavPut(h, rate, 4);
    growingWavPut(h, uint64_t{rate} * channels * bits / 8, 4);
    growingWavPut(h, channels * bits / 8, 2);
    growingWavPut(h, bits, 2);
    if (tag == 0xFFFE) {
        growingWavPut(h, 22, 2);
        growingWavPut(h, bits, 2);
        growingWavPut(h, 4, 4);
        growingWavPut(h, subTag, 2);
        const uint8_t guidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        h.insert(h.end(), guidTail, guidTail + 14);
    }
    for (const uint32_t size : extra) {
        growingWavTag(h, "LIST");
        growingWavPut(h, size, 4);
        h.insert(h.end(), size + (size & 1), 'x');
    }
    growingWavTag(h, "data");
    growingWavPut(h, 0xFFFFFFFF, 4);
    return h;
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
    growingWavAppend(wav, growingWavHeader());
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
    const auto header = growingWavHeader();
    growingWavAppend(wav, std::vector<uint8_t>(header.begin(), header.end() - 1));
    GrowingWavSource source(wav);
    source.start();
    EXPECT_EQ(source.sampleCount(), 0);
    growingWavAppend(wav, {header.back()}); // 44 bytes: the header is whole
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
    growingWavAppend(wav, growingWavHeader());
    growingWavAppend(wav, std::vector<uint8_t>(4, 0));
    GrowingWavSource source(wav);
    source.start();
    EXPECT_EQ(source.sampleCount(), 2);
    fs::resize_file(wav, GrowingWavSource::largestFileBytes + 2);
    EXPECT_THROW(source.sampleCount(), std::runtime_error);
    EXPECT_THROW(source.stop(), std::runtime_error);
    EXPECT_EQ(source.stop(), 2) << "stopped: the count stays as read";
    EXPECT_EQ(source.samples(0, 2), std::vector<float>(2, 0.0f));
}

// Every encoding a recorder may write, behind headers of any length, written in pieces of random
// sizes: each sample comes out as the platform's decoder reads it, and none of the header.
TEST(GrowingWavSourceTest, ReadsTheSamplesWhereAndAsTheHeaderSaysWhileTheFileGrows) {
    test_support::TempFolder folder;
    std::vector<double> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back(std::sin(i * 0.05) * 0.9);
    struct Row {
        const char *name;
        std::vector<uint8_t> header;
        int width;
        std::function<void(std::vector<uint8_t> &, double)> put;
        std::function<float(double)> expected;
    };
    const auto pcm = [](int width) {
        return [width](std::vector<uint8_t> &b, double v) {
            const auto whole = static_cast<int64_t>(std::lround(v * std::ldexp(1.0, 8 * width - 1)));
            growingWavPut(b, static_cast<uint64_t>(width == 1 ? whole + 128 : whole), width);
        };
    };
    const auto pcmValue = [](int width) {
        return [width](double v) {
            const double scale = std::ldexp(1.0, 8 * width - 1);
            return static_cast<float>(static_cast<double>(std::lround(v * scale)) / scale);
        };
    };
    const auto float32 = [](std::vector<uint8_t> &b, double v) {
        const auto f = static_cast<float>(v);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        growingWavPut(b, bits, 4);
    };
    const auto float64 = [](std::vector<uint8_t> &b, double v) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        growingWavPut(b, bits, 8);
    };
    const auto asFloat = [](double v) { return static_cast<float>(v); };
    const Row rows[] = {
        {"16-bit", growingWavHeader(), 2, pcm(2), pcmValue(2)},
        {"16-bit behind a LIST chunk", growingWavHeader(1, 16, 1, 16000, 1, {26}), 2, pcm(2), pcmValue(2)},
        {"16-bit behind odd chunks", growingWavHeader(1, 16, 1, 16000, 1, {3, 1, 4096}), 2, pcm(2),
         pcmValue(2)},
        {"8-bit", growingWavHeader(1, 8), 1, pcm(1), pcmValue(1)},
        {"24-bit", growingWavHeader(1, 24), 3, pcm(3), pcmValue(3)},
        {"24-bit extensible", growingWavHeader(0xFFFE, 24, 1, 16000, 1), 3, pcm(3), pcmValue(3)},
        {"32-bit", growingWavHeader(1, 32), 4, pcm(4), pcmValue(4)},
        {"float", growingWavHeader(3, 32), 4, float32, asFloat},
        {"float extensible", growingWavHeader(0xFFFE, 32, 1, 16000, 3), 4, float32, asFloat},
        {"double", growingWavHeader(3, 64), 8, float64, asFloat},
    };
    std::mt19937 random(161);
    for (const Row &row : rows) {
        const fs::path wav = folder.path() / (std::string(row.name) + ".wav");
        std::vector<uint8_t> bytes = row.header;
        std::vector<float> expected;
        for (const double v : values) {
            row.put(bytes, v);
            expected.push_back(row.expected(v));
        }
        growingWavAppend(wav, {});
        GrowingWavSource source(wav);
        source.start();
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t length = std::min<std::size_t>(random() % 700 + 1, bytes.size() - at);
            growingWavAppend(wav,
                             std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + length)));
            at += length;
            const int64_t whole =
                at < row.header.size() ? 0 : static_cast<int64_t>((at - row.header.size()) / row.width);
            ASSERT_EQ(source.sampleCount(), whole) << row.name << " at byte " << at;
        }
        ASSERT_EQ(source.stop(), static_cast<int64_t>(values.size())) << row.name;
        EXPECT_EQ(source.samples(0, source.stop()), expected) << row.name;
    }
}

// A data size the writer sets as it goes, or at its end with a chunk after the samples: only the
// samples are read.
TEST(GrowingWavSourceTest, HoldsToADataSizeTheWriterHasSet) {
    test_support::TempFolder folder;
    const fs::path wav = folder.path() / "meeting.wav";
    std::vector<uint8_t> bytes = growingWavHeader();
    const auto samples = growingWavSampleBytes(100);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    const std::size_t sizeAt = bytes.size() - samples.size() - 4;
    for (int i = 0; i < 4; ++i)
        bytes[sizeAt + i] = static_cast<uint8_t>(uint32_t{60} >> (8 * i)); // 30 samples so far
    growingWavAppend(wav, bytes);
    GrowingWavSource source(wav);
    source.start();
    EXPECT_EQ(source.sampleCount(), 30);
    std::fstream file(wav, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(sizeAt));
    file.put(static_cast<char>(200)); // all 100 now
    file.close();
    growingWavAppend(wav, {'i', 'd', '3', ' ', 2, 0, 0, 0, 0x7F, 0x7F});
    EXPECT_EQ(source.stop(), 100);
    EXPECT_EQ(source.samples(0, 100), harkener::pcm16ToFloat(samples));
}

// Whatever is no 16 kHz mono WAV file of an encoding read here is refused as soon as its header is
// written, at the start or later; a header never finished fails the stop.
TEST(GrowingWavSourceTest, RefusesAnyOtherFileOnceItsHeaderIsWritten) {
    test_support::TempFolder folder;
    const struct {
        const char *name;
        std::vector<uint8_t> header;
        const char *refusal;
    } rows[] = {
        {"stereo", growingWavHeader(1, 16, 2), "it holds 2 channel(s) at 16000 Hz"},
        {"44.1 kHz", growingWavHeader(1, 16, 1, 44100), "it holds 1 channel(s) at 44100 Hz"},
        {"12-bit", growingWavHeader(1, 12), "its samples are of format 1 with 12 bits in 1 bytes"},
        {"ADPCM", growingWavHeader(2, 16), "its samples are of format 2 with 16 bits in 2 bytes"},
        {"FLAC", {'f', 'L', 'a', 'C', 0, 0, 0, 0x22, 0, 0, 0, 0}, "it is no RIFF/WAVE file"},
        {"MP3", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB}, "it is no RIFF/WAVE file"},
        {"AIFF", {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'}, "it is no RIFF/WAVE file"},
    };
    for (const auto &row : rows) {
        const fs::path at = folder.path() / (std::string(row.name) + ".wav");
        growingWavAppend(at, row.header);
        GrowingWavSource now(at);
        try {
            now.start();
            ADD_FAILURE() << row.name << " started";
        } catch (const GrowingWavSource::FormatRefused &e) {
            EXPECT_EQ(std::string(e.what()), row.refusal) << row.name;
        }

        const fs::path later = folder.path() / (std::string(row.name) + "-later.wav");
        growingWavAppend(later, {});
        GrowingWavSource growing(later);
        growing.start();
        EXPECT_EQ(growing.sampleCount(), 0);
        growingWavAppend(later, row.header);
        EXPECT_THROW(growing.sampleCount(), GrowingWavSource::FormatRefused) << row.name;
    }
    const fs::path cut = folder.path() / "cut.wav";
    const auto header = growingWavHeader();
    growingWavAppend(cut, std::vector<uint8_t>(header.begin(), header.begin() + 30));
    GrowingWavSource unfinished(cut);
    unfinished.start();
    EXPECT_EQ(unfinished.sampleCount(), 0);
    EXPECT_THROW(unfinished.stop(), std::runtime_error);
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
