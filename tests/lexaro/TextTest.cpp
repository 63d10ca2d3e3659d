#include "lexaro/Text.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string_view>

namespace {

// A text past 2 GiB that costs no memory: untouched anonymous pages read as zero bytes, and only the
// pages written at both ends are ever backed.
class TextPastTwoGibibytes : public ::testing::Test {
protected:
    static constexpr std::size_t kTextBytes = (std::size_t{1} << 31) + (std::size_t{1} << 16);

    void SetUp() override {
        void *mapped = mmap(nullptr, kTextBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        bytes_ = static_cast<char *>(mapped);
    }
    void TearDown() override {
        if (bytes_ != nullptr)
            munmap(bytes_, kTextBytes);
    }

    // Writes `piece` so that it ends `fromEnd` bytes before the end of the text.
    void writeNearEnd(std::string_view piece, std::size_t fromEnd = 0) {
        std::memcpy(bytes_ + kTextBytes - fromEnd - piece.size(), piece.data(), piece.size());
    }
    std::string_view text() const { return {bytes_, kTextBytes}; }

    char *bytes_ = nullptr;
};

// Positions past 2 GiB once wrapped to negative 32-bit indices and read far before the text.
TEST_F(TextPastTwoGibibytes, CodePointsAndTrimmingReadAtTheRightPlace) {
    std::memcpy(bytes_, " \t", 2);
    writeNearEnd("x\xC3\xA9 \xE2\x80\x83");
    const auto trimmed = lexaro::text::trim(text());
    EXPECT_EQ(trimmed.data(), bytes_ + 2);
    EXPECT_EQ(trimmed.size(), kTextBytes - 2 - 4);
    EXPECT_TRUE(trimmed.ends_with("x\xC3\xA9"));

    std::size_t pos = kTextBytes - 6;
    EXPECT_EQ(lexaro::text::nextCodePoint(text(), pos), U'\u00E9');
    EXPECT_EQ(pos, kTextBytes - 4);
    EXPECT_EQ(lexaro::text::previousCodePointStart(text(), kTextBytes), kTextBytes - 3);
    EXPECT_EQ(lexaro::text::previousCodePointStart(text(), kTextBytes - 4), kTextBytes - 6);
}

} // namespace
