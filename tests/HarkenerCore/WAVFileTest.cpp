#include "HarkenerCore/WAVFile.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace HarkenerCore {
namespace {

uint32_t wavLe32(const std::vector<uint8_t> &bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
int16_t wavLe16(const std::vector<uint8_t> &bytes, size_t at) {
    return static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(WAVFile, WritesTheHeaderAndClampedSamples) {
    testsupport::AudioFixtureFolder folder;
    const auto path = folder.path() / "out.wav";
    WAVFile::write({0.5f, -2.0f, 1.5f}, 16000, path);
    const auto bytes = testsupport::readBytes(path);
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(wavLe32(bytes, 4), 42u);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(wavLe32(bytes, 16), 16u);
    EXPECT_EQ(wavLe16(bytes, 20), 1);
    EXPECT_EQ(wavLe16(bytes, 22), 1);
    EXPECT_EQ(wavLe32(bytes, 24), 16000u);
    EXPECT_EQ(wavLe32(bytes, 28), 32000u);
    EXPECT_EQ(wavLe16(bytes, 32), 2);
    EXPECT_EQ(wavLe16(bytes, 34), 16);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(wavLe32(bytes, 40), 6u);
    EXPECT_EQ(wavLe16(bytes, 44), 16383);
    EXPECT_EQ(wavLe16(bytes, 46), -32767);
    EXPECT_EQ(wavLe16(bytes, 48), 32767);

    // Replacing the file: NaN and the edges, never -32768.
    WAVFile::write({std::nanf(""), -1.0f, 1.0f, -0.99999f}, 8000, path);
    const auto again = testsupport::readBytes(path);
    ASSERT_EQ(again.size(), 52u);
    EXPECT_EQ(wavLe16(again, 44), 32767);
    EXPECT_EQ(wavLe16(again, 46), -32767);
    EXPECT_EQ(wavLe16(again, 48), 32767);
    EXPECT_EQ(wavLe16(again, 50), -32766);
}

TEST(WAVFile, NoSamplesGiveTheHeaderAlone) {
    testsupport::AudioFixtureFolder folder;
    const auto path = folder.path() / "empty.wav";
    WAVFile::write({}, 16000, path);
    const auto bytes = testsupport::readBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(wavLe32(bytes, 4), 36u);
    EXPECT_EQ(wavLe32(bytes, 40), 0u);
}

TEST(WAVFile, RefusesWhatTheHeaderCannotHoldAndPlacesItCannotWrite) {
    testsupport::AudioFixtureFolder folder;
    EXPECT_THROW(WAVFile::write({0.0f}, -1, folder.path() / "a.wav"), WAVFile::WAVFileError);
    EXPECT_NO_THROW(WAVFile::write({0.0f}, std::numeric_limits<int>::max(), folder.path() / "b.wav"));
    EXPECT_THROW(WAVFile::write({0.0f}, 16000, folder.path() / "b.wav" / "c.wav"), WAVFile::WAVFileError);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a.wav"));
}

} // namespace
} // namespace HarkenerCore
