#include "platform/audio/WavLayout.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::audio::readWavLayout;
using platform::audio::WavChunkError;
using platform::audio::WavLayout;
using DataSize = WavLayout::DataSize;

namespace {

// A RIFF/WAVE image built chunk by chunk: sizes are written as given, so a chunk may claim more (or
// less) than follows it.
class RiffImage {
public:
    explicit RiffImage(uint32_t riffSize = 0) {
        bytes_ = {'R', 'I', 'F', 'F'};
        put32(riffSize);
        bytes_.insert(bytes_.end(), {'W', 'A', 'V', 'E'});
    }
    // A PCM format chunk of `channels` x `bits`.
    RiffImage &format(uint16_t channels, uint16_t bits) {
        chunk("fmt ", 16);
        put16(1);
        put16(channels);
        put32(16000);
        put32(16000u * channels * bits / 8);
        put16(static_cast<uint16_t>(channels * bits / 8));
        put16(bits);
        return *this;
    }
    RiffImage &chunk(const char *id, uint32_t declared) {
        bytes_.insert(bytes_.end(), id, id + 4);
        put32(declared);
        return *this;
    }
    RiffImage &body(std::size_t count) {
        bytes_.insert(bytes_.end(), count, 0x11);
        return *this;
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    void put16(uint16_t v) { bytes_.insert(bytes_.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void put32(uint32_t v) {
        bytes_.insert(bytes_.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    std::vector<uint8_t> bytes_;
};

std::optional<WavLayout> layoutOf(const std::vector<uint8_t> &bytes) {
    const auto read = [&](uint64_t offset, std::span<uint8_t> into) -> std::size_t {
        if (offset >= bytes.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::memcpy(into.data(), bytes.data() + offset, n);
        return n;
    };
    return readWavLayout(read, bytes.size());
}

} // namespace

TEST(WavLayout, ReadsUpToTheLastWholeFrameWhateverTheDataSizeClaims) {
    struct Case {
        const char *name;
        RiffImage image;
        DataSize dataSize;
        uint64_t frames;
        uint64_t declaredFrames;
        uint64_t unread; // bytes at the end a reader is not shown: a partial last frame
    };
    const Case cases[] = {
        {"complete", RiffImage(56).format(1, 16).chunk("data", 20).body(20), DataSize::exact, 10, 10, 0},
        {"cut mid-frame", RiffImage(56).format(1, 16).chunk("data", 20).body(7), DataSize::beyondFile, 3, 10,
         1},
        {"stereo cut mid-frame", RiffImage(56).format(2, 16).chunk("data", 40).body(11), DataSize::beyondFile,
         2, 10, 3},
        {"arecord's 0x7FFFFFFF", RiffImage(0x7FFFFFFF).format(1, 16).chunk("data", 0x7FFFFFDB).body(8),
         DataSize::beyondFile, 4, 0x7FFFFFDBu / 2, 0},
        {"unknown sizes 0xFFFFFFFF", RiffImage(0xFFFFFFFF).format(1, 16).chunk("data", 0xFFFFFFFF).body(9),
         DataSize::unknown, 4, 0, 1},
        {"data size 0 while writing", RiffImage(36).format(1, 16).chunk("data", 0).body(8), DataSize::unknown,
         4, 0, 0},
        {"empty recording", RiffImage(36).format(1, 16).chunk("data", 0), DataSize::exact, 0, 0, 0},
        {"cut before a whole frame", RiffImage(56).format(1, 16).chunk("data", 20).body(1),
         DataSize::beyondFile, 0, 10, 1},
        {"odd chunk padded before the data",
         RiffImage(70).chunk("LIST", 5).body(6).format(1, 16).chunk("data", 4).body(4), DataSize::exact, 2, 2,
         0},
        {"declared size ends mid-frame", RiffImage(44).format(1, 16).chunk("data", 7).body(8),
         DataSize::exact, 3, 3, 2},
        {"stereo declared size ends mid-frame",
         RiffImage(60).format(2, 16).chunk("data", 10).body(10).chunk("LIST", 4).body(4), DataSize::exact, 2,
         2, 14},
        {"data declared shorter than the bytes after it",
         RiffImage(56).format(1, 16).chunk("data", 6).body(6).chunk("junk", 2).body(2), DataSize::exact, 3, 3,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = layoutOf(c.image.bytes());
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->dataSize, c.dataSize);
        EXPECT_EQ(layout->frames(), c.frames);
        EXPECT_EQ(layout->declaredFrames(), c.declaredFrames);
        EXPECT_EQ(layout->readableEnd, c.image.bytes().size() - c.unread);
    }
}

TEST(WavLayout, AChunkThatClaimsMoreThanTheFileHolds) {
    // Before the samples: the header is damaged, and the chunk is named. A LIST of about 1.8 GB in a
    // file of a few bytes is what made FFmpeg allocate and zero that much.
    const std::pair<RiffImage, std::string> damaged[] = {
        {RiffImage(139).chunk("LIST", 1'800'000'000).body(20),
         "the \"LIST\" chunk at byte 12 claims 1800000000 bytes, but the file holds 20 after its header"},
        {RiffImage(60).format(1, 16).chunk("\x01\xFFok", 1000).body(3), "the \"??ok\" chunk at byte 36"},
    };
    for (const auto &[image, expected] : damaged) {
        try {
            layoutOf(image.bytes());
            ADD_FAILURE() << "passed: " << expected;
        } catch (const WavChunkError &error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }

    // After complete samples: only the trailing chunk is out of reach; the file ends where it starts.
    const RiffImage trailing =
        RiffImage(80).format(1, 16).chunk("data", 4).body(4).chunk("LIST", 1'800'000'000).body(3);
    const auto layout = layoutOf(trailing.bytes());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->frames(), 2u);
    EXPECT_EQ(layout->readableEnd, trailing.bytes().size() - 11);

    // An odd chunk whose pad byte is the one missing still fits.
    const RiffImage unpadded = RiffImage(60).format(1, 16).chunk("data", 4).body(4).chunk("note", 3).body(3);
    EXPECT_EQ(layoutOf(unpadded.bytes())->readableEnd, unpadded.bytes().size());
}

TEST(WavLayout, OtherFilesHaveNoLayout) {
    EXPECT_FALSE(layoutOf({}));
    EXPECT_FALSE(layoutOf(std::vector<uint8_t>(40, 'a')));
    std::vector<uint8_t> rifx = RiffImage(36).format(1, 16).chunk("data", 0).bytes();
    rifx[3] = 'X';
    EXPECT_FALSE(layoutOf(rifx));
    EXPECT_FALSE(layoutOf(RiffImage(28).format(1, 16).bytes())) << "no data chunk";
    // A data chunk before any format chunk: the samples are found, but frames cannot be counted.
    const auto noFormat = layoutOf(RiffImage(16).chunk("data", 4).body(4).bytes());
    ASSERT_TRUE(noFormat);
    EXPECT_EQ(noFormat->blockAlign, 0u);
    EXPECT_EQ(noFormat->frames(), 0u);
}
