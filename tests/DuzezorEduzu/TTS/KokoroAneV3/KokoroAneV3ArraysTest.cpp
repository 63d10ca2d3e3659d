#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/coreml/Float16.h"

#include <functional>
#include <stdexcept>
#include <string>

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

// A stage's output is finite in single precision but may not fit the half precision the next stage
// takes: both chains refuse it there, naming the element (and, in V3, the output), instead of handing
// the next stage an infinity it would be blamed for.
TEST(KokoroAneV3ArraysTest, AHalfCopyRefusesWhatHalfPrecisionCannotHoldNamingIt) {
    struct Case {
        std::vector<float> values;
        const char *refused; // the element named, or nullptr when the copy is whole
    };
    const std::vector<Case> cases = {
        {{1.0f, 65504.0f, -65504.0f, 0.5f}, nullptr},
        {{1.0f, 70000.0f, -3.0f, 2.0f}, "element 2"},
        {{1.0f, 2.0f, 3.0f, -1e30f}, "element 4"},
        {{3.4e38f, 2.0f, 3.0f, 4.0f}, "element 1"},
    };
    for (const Case &c : cases) {
        const auto source = KokoroAneV3Arrays::float32Array({2, 2}, c.values);
        const std::string row = std::to_string(c.values[0]) + ".." + std::to_string(c.values[3]);
        if (!c.refused) {
            EXPECT_EQ(KokoroAneV3Arrays::readFloats(*KokoroAneV3Arrays::halfCopy(*source, "Model output `d`")),
                      c.values)
                << row;
            EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float16Array({4}, *source)), c.values) << row;
            continue;
        }
        try {
            KokoroAneV3Arrays::halfCopy(*source, "Model output `d`");
            ADD_FAILURE() << row << ": the V3 copy held it";
        } catch (const KokoroAneV3Error &error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("Model output `d`"), std::string::npos) << text;
            EXPECT_NE(text.find(c.refused), std::string::npos) << text;
        }
        try {
            KokoroAneArrays::float16Array({4}, *source);
            ADD_FAILURE() << row << ": the copy held it";
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(c.refused), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
