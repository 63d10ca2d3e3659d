#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using GlueFloats = std::vector<float>;

std::shared_ptr<MLMultiArray> glueLogits(int tokens, int classes, const GlueFloats &values) {
    return StyleTTS2MultiArray::makeFloat32(values, {1, tokens, classes});
}

TEST(StyleTTS2GlueOpsTest, DurationLogitsOfAnotherRankAreRefusedWithTheirShape) {
    MLMultiArray logits({1, 57}, MLMultiArrayDataType::Float32);
    try {
        StyleTTS2GlueOps::roundDurations(logits);
        FAIL() << "expected invalidTensorShape";
    } catch (const StyleTTS2Error &error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::invalidTensorShape);
        EXPECT_STREQ(error.what(),
                     "StyleTTS2 duration_logits tensor shape mismatch: expected [B, T, C], got [1, 57]");
    }
}

TEST(StyleTTS2GlueOpsTest, DurationsAreRoundedSigmoidSumsOfAtLeastOne) {
    struct Row {
        const char *name;
        int classes;
        GlueFloats logits; // one token
        int frames;
    };
    const Row rows[] = {
        {"very negative", 4, {-50, -50, -50, -50}, 1},
        {"very positive", 4, {50, 50, 50, 50}, 4},
        {"exactly 2.5 rounds away from zero", 5, {0, 0, 0, 0, 0}, 3},
        {"a sum of 1.55", 2, {50, 0.2f}, 2},
        {"no classes", 0, {}, 1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*glueLogits(1, row.classes, row.logits)),
                  std::vector<int>{row.frames})
            << row.name;

    // Batch 0 only, any element type, read through the strides.
    MLMultiArray half({2, 2, 3}, MLMultiArrayDataType::Float16);
    for (int64_t i = 0; i < half.count(); ++i)
        half.setValue(i, i < 6 ? (i < 3 ? 50.0 : -50.0) : 50.0);
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(half), (std::vector<int>{3, 1}));
    MLMultiArray empty({1, 0, 3}, MLMultiArrayDataType::Float32);
    EXPECT_TRUE(StyleTTS2GlueOps::roundDurations(empty).empty());

    // A NaN logit once made a NaN sum whose cast to a frame count is undefined; infinities still saturate.
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*glueLogits(1, 3, {INFINITY, INFINITY, -INFINITY})),
              std::vector<int>{2});
    try {
        StyleTTS2GlueOps::roundDurations(*glueLogits(2, 2, {0, 1, 2, NAN}));
        FAIL() << "a NaN logit was accepted";
    } catch (const StyleTTS2Error &error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::inferenceFailed);
        EXPECT_STREQ(error.what(),
                     "StyleTTS2 duration_predictor inference failed: duration_predictor: duration "
                     "logit [0, 1, 1] is nan; it must be a number");
    }
}

TEST(StyleTTS2GlueOpsTest, AlignmentGivesEachFrameToItsToken) {
    const std::vector<int> durations{2, 1, 3};
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (GlueFloats{1, 1, 0, 0, 0, 0, //
                                            0, 0, 1, 0, 0, 0, //
                                            0, 0, 0, 1, 1, 1}));

    // Token features (2 channels x 3 tokens) repeated over their frames.
    const GlueFloats features{1, 2, 3, 10, 20, 30};
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, 6),
              (GlueFloats{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
    EXPECT_TRUE(StyleTTS2GlueOps::buildAlignmentMatrix(std::vector<int>{}).matrix.empty());
}

TEST(StyleTTS2GlueOpsTest, TransposeAndShiftMoveValuesWhereTheDecoderWantsThem) {
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(GlueFloats{1, 2, 3, 4, 5, 6}, 2, 3), (GlueFloats{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(GlueFloats{1, 2, 3, 4}, 1, 4), (GlueFloats{1, 1, 2, 3}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(GlueFloats{1, 2, 3, 4, 5, 6}, 2, 3), (GlueFloats{1, 1, 2, 4, 4, 5}));
    EXPECT_TRUE(StyleTTS2GlueOps::hifiganShift(GlueFloats{}, 3, 0).empty());
}

// Bit patterns, so that NaNs and the sign of zero compare too.
std::vector<uint32_t> glueBits(std::span<const float> values) {
    std::vector<uint32_t> bits;
    for (float value : values)
        bits.push_back(std::bit_cast<uint32_t>(value));
    return bits;
}

TEST(StyleTTS2GlueOpsTest, AlignAndShiftGivesWhatTheProductAndTheShiftGive) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char *name;
        int channels;
        std::vector<int> durations;
        GlueFloats features; // channels x tokens
    };
    const Case cases[] = {
        {"ordinary values", 2, {2, 1, 3}, {0.1f, -2.5f, 3e7f, 1e-30f, 7.0f, -0.3f}},
        // A -0 comes out of the product's sum as +0, whatever the signs of the other products.
        {"signed zeros", 3, {1, 2, 2}, {-0.0f, -1.0f, -2.0f, -3.0f, -0.0f, 4.0f, 0.0f, -0.0f, -0.0f}},
        {"subnormals", 1, {3, 2}, {tiny, -tiny * 3}},
        {"tokens without frames", 2, {0, 2, 0, 3, 0}, {1, 2, 3, 4, 5, -6, -7, -8, -9, -10}},
        {"one frame", 2, {1}, {-0.0f, 5.0f}},
        {"one token", 1, {4}, {2.0f}},
        {"an infinity spreads over its channel", 2, {2, 2}, {inf, 1.0f, 2.0f, 3.0f}},
        {"a NaN does too", 2, {1, 3}, {4.0f, 5.0f, std::nanf(""), 6.0f}},
    };
    for (const Case &c : cases) {
        const int tokens = static_cast<int>(c.durations.size());
        const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(c.durations);
        const auto expected = StyleTTS2GlueOps::hifiganShift(
            StyleTTS2GlueOps::matmulAligned(c.features, c.channels, tokens, alignment.matrix, alignment.totalFrames),
            c.channels, alignment.totalFrames);
        GlueFloats out(expected.size(), 99.0f);
        StyleTTS2GlueOps::alignAndShift(c.features, c.channels, tokens, c.durations, out);
        EXPECT_EQ(glueBits(out), glueBits(expected)) << c.name;
    }

    // Wider than a vector register, with several frames per token, as the synthesizer uses it.
    std::vector<int> durations;
    for (int i = 0; i < 37; ++i)
        durations.push_back(1 + (i * 5) % 4);
    GlueFloats features;
    for (int i = 0; i < 19 * 37; ++i)
        features.push_back(i % 11 == 0 ? -0.0f : std::sin(static_cast<float>(i)) * 1e3f);
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const auto expected = StyleTTS2GlueOps::hifiganShift(
        StyleTTS2GlueOps::matmulAligned(features, 19, 37, alignment.matrix, alignment.totalFrames), 19,
        alignment.totalFrames);
    GlueFloats out(expected.size());
    StyleTTS2GlueOps::alignAndShift(features, 19, 37, durations, out);
    EXPECT_EQ(glueBits(out), glueBits(expected));
}

TEST(StyleTTS2GlueOpsTest, BlendWeighsPredictedAgainstReferencePerHalf) {
    GlueFloats predicted(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        predicted[i] = static_cast<float>(i);
        reference[i] = static_cast<float>(1000 - i);
    }
    const auto blended = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.3f, 0.7f);
    ASSERT_EQ(blended.ref128.size(), 128u);
    ASSERT_EQ(blended.s128.size(), 128u);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(blended.ref128[i], predicted[i] * 0.3f + (1.0f - 0.3f) * reference[i]) << i;
        EXPECT_EQ(blended.s128[i], predicted[128 + i] * 0.7f + (1.0f - 0.7f) * reference[128 + i]) << i;
    }
    EXPECT_NEAR(blended.ref128[0], 700.0f, 1e-3f);
    EXPECT_NEAR(blended.s128[0], 0.7f * 128 + 0.3f * 872, 1e-3f);
}

TEST(StyleTTS2GlueOpsTest, BrokenPreconditionsAreRefused) {
    const GlueFloats six(6, 1.0f), style(256), shortStyle(255);
    EXPECT_THROW(StyleTTS2GlueOps::buildAlignmentMatrix(std::vector<int>{2, -1}), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(six, 2, 2, six, 3), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(six, 2, 3, six, 3), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(six, -2, -3, six, 1), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2D(six, 4, 2), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2D(GlueFloats{}, -1, 0), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift(six, 1, 4), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift(GlueFloats{}, 1, -1), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift(GlueFloats{}, -1, -1), std::invalid_argument);
    GlueFloats out(6);
    EXPECT_THROW(StyleTTS2GlueOps::alignAndShift(six, 2, 3, std::vector<int>{1, 1}, out), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::alignAndShift(six, 2, 3, std::vector<int>{1, 1, 2}, out),
                 std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::alignAndShift(six, 2, 3, std::vector<int>{1, -1, 3}, out),
                 std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::totalFrames(std::vector<int>{INT_MAX, 1}), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(shortStyle, style, 0.3f, 0.7f), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(style, GlueFloats(512), 0.3f, 0.7f), std::invalid_argument);
}

TEST(StyleTTS2MultiArrayTest, MakesRowMajorArraysOfTheGivenShape) {
    const auto floats = StyleTTS2MultiArray::makeFloat32(GlueFloats{1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*floats), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(floats->value({1, 0}), 4.0);
    const auto ids = StyleTTS2MultiArray::makeInt32(std::vector<int32_t>{0, 50, 83}, {1, 3});
    EXPECT_EQ(ids->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(ids->value({0, 2}), 83.0);
    const auto scalar = StyleTTS2MultiArray::makeFloat32(GlueFloats{2.5f}, {});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*scalar), GlueFloats{2.5f});

    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(GlueFloats{1, 2}, {3}), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32(std::vector<int32_t>{}, {-1}), std::exception);
}

TEST(StyleTTS2MultiArrayTest, ExtractsEveryTypeAsFloats) {
    MLMultiArray half({2}, MLMultiArrayDataType::Float16);
    half.dataPointer<uint16_t>()[0] = platform::coreml::floatToHalf(1.5f);
    half.dataPointer<uint16_t>()[1] = platform::coreml::floatToHalf(-2.0f);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), (GlueFloats{1.5f, -2.0f}));

    MLMultiArray integer({1}, MLMultiArrayDataType::Int32);
    integer.dataPointer<int32_t>()[0] = 7;
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(integer), GlueFloats{7.0f});

    MLMultiArray wide({2}, MLMultiArrayDataType::Float64);
    wide.dataPointer<double>()[0] = 0.1;
    wide.dataPointer<double>()[1] = -3.0;
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(wide), (GlueFloats{0.1f, -3.0f}));
}

TEST(StyleTTS2MultiArrayTest, PaddedArraysAreReadThroughTheirStrides) {
    // 2 x 3 values in rows padded to 4 elements; the padding holds junk that must not show up.
    std::vector<float> storage{1, 2, 3, -99, 4, 5, 6, -99};
    MLMultiArray padded(storage.data(), {2, 3}, MLMultiArrayDataType::Float32, {4, 1});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(padded), (GlueFloats{1, 2, 3, 4, 5, 6}));

    std::vector<uint16_t> halves;
    for (float v : {1.0f, 9.0f, 2.0f, 9.0f, 3.0f, 9.0f, 4.0f, 9.0f})
        halves.push_back(platform::coreml::floatToHalf(v));
    // Every other element of a [1, 2, 2] array with an innermost stride of 2.
    MLMultiArray strided(halves.data(), {1, 2, 2}, MLMultiArrayDataType::Float16, {8, 4, 2});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(strided), (GlueFloats{1, 2, 3, 4}));
}

} // namespace
} // namespace DuzezorEduzu
