#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"
#include "platform/coreml/Float16.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(KokoroAneArraysTest, MakeArrayIsAlignedRowMajorAndZeroedWithSlack) {
    auto array = KokoroAneArrays::makeArray({1, 3}, MLMultiArrayDataType::Float16);
    EXPECT_EQ(array->strides(), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
    const auto *bytes = static_cast<const uint8_t *>(array->dataPointer());
    for (std::size_t i = 0; i < 6 + KokoroAneArrays::slackBytes; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(KokoroAneArrays::makeArray({2, 3, 4}, MLMultiArrayDataType::Float32)->strides(),
              (std::vector<int64_t>{12, 4, 1}));
    auto scalar = KokoroAneArrays::makeArray({}, MLMultiArrayDataType::Int32);
    EXPECT_EQ(scalar->count(), 1);
}

TEST(KokoroAneArraysTest, CallerErrorsAreRefused) {
    const float three[] = {1, 2, 3};
    EXPECT_THROW(KokoroAneArrays::float32Array({2, 2}, three), std::invalid_argument);
    EXPECT_THROW(KokoroAneArrays::float16Array({4}, three), std::invalid_argument);
    const int32_t two[] = {1, 2};
    EXPECT_THROW(KokoroAneArrays::int32Array({3}, two), std::invalid_argument);
    const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
    EXPECT_THROW(KokoroAneArrays::makeArray({huge, 4}, MLMultiArrayDataType::Float32), std::invalid_argument);
    EXPECT_THROW(KokoroAneArrays::makeArray({huge / 2, 3}, MLMultiArrayDataType::Float64),
                 std::invalid_argument);
    auto source = KokoroAneArrays::float32Array({3}, three);
    EXPECT_THROW(KokoroAneArrays::float16Array({2}, *source), std::invalid_argument);
}

TEST(KokoroAneArraysTest, ContiguityIgnoresDimensionsOfSizeZeroOrOne) {
    std::vector<float> backing(2000);
    const std::pair<std::vector<int64_t>, std::vector<int64_t>> contiguous[] = {
        {{1, 5}, {999, 1}}, {{2, 5}, {5, 1}}, {{3, 1, 4}, {4, 77, 1}}, {{4, 0}, {1, 9}}};
    for (const auto &[shape, strides] : contiguous) {
        MLMultiArray view(backing.data(), shape, MLMultiArrayDataType::Float32, strides);
        EXPECT_TRUE(KokoroAneArrays::isContiguous(view)) << shape[0];
    }
    MLMultiArray padded(backing.data(), {2, 5}, MLMultiArrayDataType::Float32, {6, 1});
    EXPECT_FALSE(KokoroAneArrays::isContiguous(padded));
    MLMultiArray transposed(backing.data(), {2, 3}, MLMultiArrayDataType::Float32, {1, 2});
    EXPECT_FALSE(KokoroAneArrays::isContiguous(transposed));
}

TEST(KokoroAneArraysTest, StridedHalfSourceGivesContiguousCopyInLogicalOrder) {
    // A 2 x 3 half array stored column-major: logical [r][c] lives at c * 2 + r.
    const float logical[] = {1.5f, -2.0f, 3.25f, 4.0f, 0.5f, -6.0f};
    std::vector<uint16_t> stored(6);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            stored[static_cast<std::size_t>(c * 2 + r)] = platform::coreml::floatToHalf(logical[r * 3 + c]);
    MLMultiArray source(stored.data(), {2, 3}, MLMultiArrayDataType::Float16, {1, 2});
    auto copy = KokoroAneArrays::float32Array({2, 3}, source);
    EXPECT_TRUE(KokoroAneArrays::isContiguous(*copy));
    EXPECT_EQ(copy->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(std::vector<float>(copy->dataPointer<float>(), copy->dataPointer<float>() + 6),
              std::vector<float>(std::begin(logical), std::end(logical)));
    EXPECT_EQ(KokoroAneArrays::readFloats(source),
              std::vector<float>(std::begin(logical), std::end(logical)));
}

TEST(KokoroAneArraysTest, ConversionsRoundTripThroughEveryPath) {
    const std::vector<float> values{0.0f, 1.0f, -0.5f, 65504.0f, 0.099975586f, -3.0f};
    auto single = KokoroAneArrays::float32Array({2, 3}, values);
    auto half = KokoroAneArrays::float16Array({2, 3}, values);
    auto halfFromSingle = KokoroAneArrays::float16Array({2, 3}, *single);
    auto singleFromHalf = KokoroAneArrays::float32Array({2, 3}, *half);
    auto sameType = KokoroAneArrays::float32Array({6}, *single);
    for (const auto *array :
         {single.get(), half.get(), halfFromSingle.get(), singleFromHalf.get(), sameType.get()})
        EXPECT_EQ(KokoroAneArrays::readFloats(*array), values);
    const int32_t ints[] = {1, 2, 3};
    auto integers = KokoroAneArrays::int32Array({1, 3}, ints);
    EXPECT_EQ(KokoroAneArrays::readFloats(*integers), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    auto fromIntegers = KokoroAneArrays::float16Array({3}, *integers);
    EXPECT_EQ(KokoroAneArrays::readFloats(*fromIntegers), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(
        KokoroAneArrays::readFloats(*KokoroAneArrays::makeArray({0, 4}, MLMultiArrayDataType::Float16))
            .empty());
}

KokoroAneSynthesisResult synthesisResultFixture(std::vector<float> samples, double tailMs, bool fast) {
    KokoroAneStageTimings timings;
    timings.tail = tailMs;
    timings.albert = 1;
    return KokoroAneSynthesisResult(std::move(samples), 24000, 4, 10, timings, {0, 5, 6, 0}, {1, 2, 3, 4},
                                    std::string("text"), "ph", fast);
}

TEST(KokoroAneSynthesisResultTest, ConcatenatingJoinsInOrderAndSums) {
    const KokoroAneSynthesisResult none = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(none.samples.empty());
    EXPECT_EQ(none.sampleRate, 24000);
    EXPECT_EQ(none.encoderTokens, 0);
    EXPECT_EQ(none.acousticFrames, 0);
    EXPECT_EQ(none.timings, KokoroAneStageTimings{});
    EXPECT_FALSE(none.usedFastVocoder);

    KokoroAneSynthesisResult second = synthesisResultFixture({3.0f}, 2.5, false);
    second.sampleRate = 16000;
    const KokoroAneSynthesisResult joined =
        KokoroAneSynthesisResult::concatenating({synthesisResultFixture({1.0f, 2.0f}, 1.0, true), second});
    EXPECT_EQ(joined.samples, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(joined.sampleRate, 24000);
    EXPECT_EQ(joined.encoderTokens, 8);
    EXPECT_EQ(joined.acousticFrames, 20);
    EXPECT_EQ(joined.inputIds, (std::vector<int32_t>{0, 5, 6, 0, 0, 5, 6, 0}));
    EXPECT_EQ(joined.predictedDurations.size(), 8u);
    EXPECT_EQ(joined.timings.tail, 3.5);
    EXPECT_EQ(joined.timings.albert, 2.0);
    EXPECT_FALSE(joined.usedFastVocoder);
    EXPECT_EQ(joined.normalizedText, std::nullopt);
    EXPECT_EQ(joined.phonemes, "");
    EXPECT_TRUE(
        KokoroAneSynthesisResult::concatenating({synthesisResultFixture({}, 0, true)}).usedFastVocoder);
}

TEST(KokoroAneSynthesisResultTest, DurationAndTotals) {
    EXPECT_EQ(synthesisResultFixture(std::vector<float>(48000), 0, false).durationSeconds(), 2.0);
    KokoroAneStageTimings timings;
    timings.albert = 10;
    timings.generator = 2.5;
    EXPECT_EQ(timings.totalMs(), 12.5);
}

} // namespace
} // namespace DuzezorEduzu
