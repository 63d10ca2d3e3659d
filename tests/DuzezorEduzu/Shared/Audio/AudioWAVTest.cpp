#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace DuzezorEduzu;

namespace {

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
int16_t sampleAt(const std::vector<uint8_t> &b, size_t index) {
    return static_cast<int16_t>(b[44 + 2 * index] | b[44 + 2 * index + 1] << 8);
}

TEST(AudioWAV, HeaderBytesExactly) {
    const auto bytes = AudioWAV::data({0.5f, -2.0f, 1.0f}, 16000, false);
    const std::vector<uint8_t> header = {'R', 'I', 'F',  'F',  42,  0,   0,    0,    'W', 'A', 'V',
                                         'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                         1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D, 0,   0,   2,
                                         0,   16,  0,    'd',  'a', 't', 'a',  6,    0,   0,   0};
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), header);
    EXPECT_EQ(sampleAt(bytes, 0), 16383);
    EXPECT_EQ(sampleAt(bytes, 1), -32767);
    EXPECT_EQ(sampleAt(bytes, 2), 32767);
}

TEST(AudioWAV, SampleValues) {
    struct Case {
        std::vector<float> in;
        bool normalize;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {{0.5f, -2.0f, 1.0f}, true, {8191, -32767, 16383}},
        {{0.0f, 0.0f}, true, {0, 0}},                               // no peak: left as is
        {{-1.0f, -0.99999f, 0.00001f}, false, {-32767, -32766, 0}}, // truncation toward zero
        {{std::nanf(""), INFINITY, -INFINITY}, false, {32767, 32767, -32767}},
        {{0.25f}, true, {32767}},
        {{0.5f, INFINITY, -0.25f, -INFINITY}, true, {32767, 32767, -16383, -32767}}, // not silenced
    };
    for (const auto &c : cases) {
        const auto bytes = AudioWAV::data(c.in, 24000, c.normalize);
        ASSERT_EQ(bytes.size(), 44 + 2 * c.in.size());
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(sampleAt(bytes, i), c.out[i]) << i;
    }
}

TEST(AudioWAV, EmptyAndRateEdges) {
    const auto empty = AudioWAV::data({}, 16000, true);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(le32(empty, 4), 36u);
    EXPECT_EQ(le32(empty, 40), 0u);

    const auto fractional = AudioWAV::data({0.0f}, 22050.75, false);
    EXPECT_EQ(le32(fractional, 24), 22050u);
    EXPECT_EQ(le32(fractional, 28), 44101u);

    EXPECT_NO_THROW(AudioWAV::data({}, 2147483647.0, false));
    EXPECT_THROW(AudioWAV::data({}, 2147483648.0, false), AudioWAV::AudioWAVError);
    EXPECT_THROW(AudioWAV::data({}, -1.0, false), AudioWAV::AudioWAVError);
    EXPECT_THROW(AudioWAV::data({}, std::nan(""), false), AudioWAV::AudioWAVError);
}

} // namespace
