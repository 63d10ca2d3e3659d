#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/coreml/Float16.h"

#include <functional>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(KokoroAneV3ArraysTest, LengthOneDimensionsDoNotBreakContiguity) {
    std::vector<float> backing(1000);
    MLMultiArray row(backing.data(), {1, 5}, MLMultiArrayDataType::Float32, {999, 1});
    EXPECT_TRUE(KokoroAneV3Arrays::isContiguous(row));
    MLMultiArray padded(backing.data(), {2, 5}, MLMultiArrayDataType::Float32, {8, 1});
    EXPECT_FALSE(KokoroAneV3Arrays::isContiguous(padded));
}

TEST(KokoroAneV3ArraysTest, IntegerSourceBecomesHalfPrecision) {
    const int32_t ids[] = {0, 3, -7, 2049};
    const auto source = KokoroAneV3Arrays::int32Array({2, 2}, ids);
    const auto half = KokoroAneV3Arrays::float16Array({1, 4}, *source);
    ASSERT_EQ(half->dataType(), MLMultiArrayDataType::Float16);
    EXPECT_EQ(half->shape(), (std::vector<int64_t>{1, 4}));
    // 2049 has no half-precision value; it rounds to the even neighbour 2048.
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*half), (std::vector<float>{0, 3, -7, 2048}));
}

TEST(KokoroAneV3ArraysTest, TransposedHalfSourceReadsInLogicalOrder) {
    // Logical 2 x 3 [[1, 2, 3], [4, 5, 6]] stored column by column.
    std::vector<uint16_t> stored;
    for (float v : {1.0f, 4.0f, 2.0f, 5.0f, 3.0f, 6.0f})
        stored.push_back(platform::coreml::floatToHalf(v));
    MLMultiArray transposed(stored.data(), {2, 3}, MLMultiArrayDataType::Float16, {1, 2});
    const std::vector<float> logical{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(transposed), logical);
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(*KokoroAneV3Arrays::float32Array({3, 2}, transposed)), logical);
}

TEST(KokoroAneV3ArraysTest, CountsThatDoNotMatchTheShapeAreRefused) {
    const float three[] = {1, 2, 3};
    const int32_t two[] = {1, 2};
    const auto source = KokoroAneV3Arrays::float32Array({3}, three);
    const std::function<void()> calls[] = {
        [&] {
            KokoroAneV3Arrays::float32Array({2, 2}, three);
        },
        [&] { KokoroAneV3Arrays::float16Array({2}, three); },
        [&] { KokoroAneV3Arrays::int32Array({3}, two); },
        [&] {
            KokoroAneV3Arrays::int32Array({-1, -2}, two);
        },
        [&] {
            KokoroAneV3Arrays::float16Array({1, 4}, *source);
        },
        [&] { KokoroAneV3Arrays::float32Array({}, *source); },
    };
    for (const auto &call : calls) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const KokoroAneV3Error &error) {
            EXPECT_EQ(error.errorCase(), KokoroAneV3Error::Case::invalidInput);
            EXPECT_STREQ(error.what(), "Tensor values do not match shape");
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
