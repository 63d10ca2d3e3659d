#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <vector>

using DuzezorEduzu::LogitsArgmax::argmaxPerFrame;

TEST(LogitsArgmaxTest, ReadsOnlyTheRequestedFramesWithStride) {
    // [1, 4, 5] logits; only the first two frames are read.
    const std::vector<float> logits = {
        0, 9, 1, 2, 3, //
        4, 3, 2, 1, 0, //
        0, 0, 0, 0, 7, //
        0, 0, 8, 0, 0,
    };
    EXPECT_EQ(argmaxPerFrame(logits, 5, 5, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(argmaxPerFrame(logits, 5, 5, 4), (std::vector<int>{1, 0, 4, 2}));
    EXPECT_TRUE(argmaxPerFrame(logits, 5, 5, 0).empty());
    EXPECT_TRUE(argmaxPerFrame(logits, 5, 5, -3).empty());
    // A padded frame stride of 10 with 5 classes: frames start at 0 and 10.
    EXPECT_EQ(argmaxPerFrame(logits, 5, 10, 2), (std::vector<int>{1, 4}));
}

TEST(LogitsArgmaxTest, TiesGoToTheLowestIndex) {
    std::vector<float> frame(10, -1.0f);
    frame[2] = 5.0f;
    frame[7] = 5.0f;
    EXPECT_EQ(argmaxPerFrame(frame, 10, 10, 1), (std::vector<int>{2}));
}

TEST(LogitsArgmaxTest, HalfPrecisionLogits) {
    // 1.0 = 0x3C00, 2.0 = 0x4000, -2.0 = 0xC000, 0.5 = 0x3800, 65504 = 0x7BFF
    const std::vector<std::uint16_t> logits = {
        0x3C00, 0x4000, 0xC000, //
        0x7BFF, 0x3800, 0x7BFF, //
        0xC000, 0xC000, 0x3800,
    };
    EXPECT_EQ(argmaxPerFrame(logits, 3, 3, 3), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(argmaxPerFrame(logits, 3, 3, 1), (std::vector<int>{1}));
}

TEST(LogitsArgmaxTest, FramesBeyondTheBufferAreNotRead) {
    const std::vector<float> logits = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(argmaxPerFrame(logits, 3, 3, 10), (std::vector<int>{2, 2}));
    const std::vector<std::uint16_t> half = {0x3C00, 0x4000};
    EXPECT_TRUE(argmaxPerFrame(half, 3, 3, 1).empty());
}

TEST(LogitsArgmaxTest, MultiArrayLayouts) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    // [1, 4, 5] float32; only the first two frames are read.
    std::vector<float> values = {0, 9, 1, 2, 3, 4, 3, 2, 1, 0, 0, 0, 0, 0, 7, 0, 0, 8, 0, 0};
    MLMultiArray f32(values.data(), {1, 4, 5}, MLMultiArrayDataType::Float32, {20, 5, 1});
    EXPECT_EQ(argmaxPerFrame(f32, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(argmaxPerFrame(f32, 9), (std::vector<int>{1, 0, 4, 2}));

    // Float16 with frames padded to a stride of 4 elements.
    std::vector<std::uint16_t> half = {0x3C00, 0x4000, 0xC000, 0x7BFF, //
                                       0x7BFF, 0x3800, 0x7BFF, 0x0000, //
                                       0xC000, 0xC000, 0x3800, 0x7BFF};
    MLMultiArray f16(half.data(), {1, 3, 3}, MLMultiArrayDataType::Float16, {12, 4, 1});
    EXPECT_EQ(argmaxPerFrame(f16, 3), (std::vector<int>{1, 0, 2}));

    MLMultiArray ints({1, 2, 3}, MLMultiArrayDataType::Int32);
    ints.setValue(std::vector<int64_t>{0, 0, 2}, 5);
    ints.setValue(std::vector<int64_t>{0, 1, 1}, 3);
    EXPECT_EQ(argmaxPerFrame(ints, 2), (std::vector<int>{2, 1}));

    MLMultiArray flat({4, 5}, MLMultiArrayDataType::Float32);
    EXPECT_TRUE(argmaxPerFrame(flat, 2).empty());
}
