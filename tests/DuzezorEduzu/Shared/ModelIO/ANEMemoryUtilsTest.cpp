#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include "platform/coreml/Float16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace DuzezorEduzu::ANEMemoryUtils;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

ANEMemoryError::Case memoryErrorCase(const std::function<void()> &action) {
    try {
        action();
    } catch (const ANEMemoryError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no ANEMemoryError thrown";
    return ANEMemoryError::Case::allocationFailed;
}

// Fills element i (row-major, logical) with base + i.
void fillSequence(MLMultiArray &array, double base = 0) {
    for (int64_t i = 0; i < array.count(); ++i)
        array.setValue(i, base + static_cast<double>(i));
}

} // namespace

TEST(ANEMemoryUtilsTest, StridesPadTheInnermostDimensionToTheTile) {
    struct Case {
        std::vector<int64_t> shape;
        std::vector<int64_t> strides;
    };
    const Case cases[] = {
        {{}, {}},
        {{4}, {1}},
        {{7}, {1}},
        {{2, 16}, {16, 1}},
        {{2, 5}, {16, 1}},
        {{2, 1}, {16, 1}},
        {{2, 3, 17}, {96, 32, 1}},
        {{3, 2, 0}, {0, 0, 1}},
        {{1, 1, 160000}, {160000, 160000, 1}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(calculateOptimalStrides(c.shape), c.strides) << "shape rank " << c.shape.size();
    }
}

TEST(ANEMemoryUtilsTest, StridesRejectNegativeAndOverflowingShapes) {
    EXPECT_EQ(memoryErrorCase([] { calculateOptimalStrides({2, -1}); }), ANEMemoryError::Case::invalidShape);
    const int64_t huge = std::numeric_limits<int64_t>::max() / 4;
    EXPECT_EQ(memoryErrorCase([&] {
                  calculateOptimalStrides({huge, huge, 16});
              }),
              ANEMemoryError::Case::invalidShape);
}

TEST(ANEMemoryUtilsTest, ElementSizes) {
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::Float16), 2u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::Float32), 4u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::Float64), 8u);
    EXPECT_EQ(getElementSize(MLMultiArrayDataType::Int32), 4u);
}

TEST(ANEMemoryUtilsTest, AlignedArrayOwnsPaddedAlignedZeroedMemory) {
    struct Case {
        std::vector<int64_t> shape;
        MLMultiArrayDataType type;
        std::size_t bytes;
    };
    const Case cases[] = {
        {{2, 5}, MLMultiArrayDataType::Float32, 128},     {{3}, MLMultiArrayDataType::Float32, 64},
        {{}, MLMultiArrayDataType::Float32, 64},          {{0, 5}, MLMultiArrayDataType::Float16, 64},
        {{2, 3, 17}, MLMultiArrayDataType::Float16, 384}, {{3, 20}, MLMultiArrayDataType::Float64, 768},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(alignedByteCount(c.shape, c.type), c.bytes);
        auto array = createAlignedArray(c.shape, c.type, true);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(array->dataPointer()) % 64, 0u);
        EXPECT_EQ(array->shape(), c.shape);
        EXPECT_EQ(array->strides(), calculateOptimalStrides(c.shape));
        EXPECT_EQ(array->dataType(), c.type);
        const auto *bytes = static_cast<const unsigned char *>(array->dataPointer());
        for (std::size_t i = 0; i < c.bytes; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(ANEMemoryUtilsTest, AlignedArrayFailures) {
    // The byte count does not fit: refused before any allocation.
    EXPECT_EQ(
        memoryErrorCase([] { createAlignedArray({int64_t{1} << 62}, MLMultiArrayDataType::Float32, false); }),
        ANEMemoryError::Case::allocationFailed);
    EXPECT_EQ(memoryErrorCase([] {
                  createAlignedArray({3, -2}, MLMultiArrayDataType::Float32, true);
              }),
              ANEMemoryError::Case::invalidShape);
    // A data type the platform does not know is its own refusal, passed through (and nothing leaks).
    EXPECT_THROW(createAlignedArray({4}, static_cast<MLMultiArrayDataType>(12345), true), std::runtime_error);
}

TEST(ANEMemoryUtilsTest, ZeroCopyViewSharesTheSourceMemory) {
    auto source = createAlignedArray({2, 16}, MLMultiArrayDataType::Float32, true);
    fillSequence(*source);
    auto view = createZeroCopyView(source, 16, {1, 16});
    EXPECT_EQ(view->dataPointer(), static_cast<float *>(source->dataPointer()) + 16);
    EXPECT_EQ(view->value(0), 16.0);
    view->setValue(3, -7.5);
    EXPECT_EQ(source->value({1, 3}), -7.5);
    EXPECT_FALSE(view->ownsMemory());
}

TEST(ANEMemoryUtilsTest, ZeroCopyViewOutOfBoundsIsInvalidShape) {
    auto source = createAlignedArray({2, 16}, MLMultiArrayDataType::Float32, true);
    struct Case {
        int64_t offset;
        std::vector<int64_t> shape;
        std::optional<std::vector<int64_t>> strides;
    };
    const Case cases[] = {
        {17, {1, 16}, std::nullopt},
        {-1, {1, 16}, std::nullopt},
        {0, {3, 16}, std::nullopt},
        {33, {}, std::nullopt},
        {int64_t{1} << 62, {1, 16}, std::nullopt},
        // The first stride says 16 elements, but the inner stride reaches 31 elements further.
        {8, {1, 16}, std::vector<int64_t>{16, 2}},
        {0, {2, -3}, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(memoryErrorCase([&] { createZeroCopyView(source, c.offset, c.shape, c.strides); }),
                  ANEMemoryError::Case::invalidShape)
            << "offset " << c.offset;
    }
    // Exactly up to the end is fine, with padded or explicit strides.
    EXPECT_NO_THROW(createZeroCopyView(source, 0, {2, 16}));
    EXPECT_NO_THROW(createZeroCopyView(source, 31, {1}, std::vector<int64_t>{1}));
    EXPECT_NO_THROW(createZeroCopyView(source, 0, {16, 2}, std::vector<int64_t>{2, 1}));
}

TEST(ANEMemoryUtilsTest, ZeroCopyViewRefusedByThePlatformPassesThrough) {
    auto source = createAlignedArray({4, 16}, MLMultiArrayDataType::Float32, true);
    EXPECT_THROW(createZeroCopyView(source, 0, {2, 2}, std::vector<int64_t>{1}), std::runtime_error);
    try {
        createZeroCopyView(source, 0, {2, 2}, std::vector<int64_t>{1});
    } catch (const ANEMemoryError &) {
        ADD_FAILURE() << "a platform refusal must not become an ANEMemoryError";
    } catch (const std::runtime_error &) {
    }
}

TEST(ANEMemoryUtilsTest, ZeroCopyViewKeepsItsSourceAlive) {
    auto source = createAlignedArray({4, 16}, MLMultiArrayDataType::Float32, true);
    fillSequence(*source, 100);
    std::weak_ptr<MLMultiArray> watch = source;
    auto view = createZeroCopyView(source, 32, {2, 16});
    source.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(view->value(0), 132.0);
    view.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyBetweenLayouts) {
    struct Case {
        std::vector<int64_t> shape;
        MLMultiArrayDataType type;
    };
    const Case cases[] = {
        {{2, 5}, MLMultiArrayDataType::Float32}, {{2, 3, 17}, MLMultiArrayDataType::Float16},
        {{3, 4}, MLMultiArrayDataType::Float64}, {{2, 2, 3}, MLMultiArrayDataType::Int32},
        {{9}, MLMultiArrayDataType::Float32},    {{2, 16}, MLMultiArrayDataType::Float32},
    };
    for (const auto &c : cases) {
        // Padded to packed, packed to padded, and padded to padded (one block).
        auto padded = createAlignedArray(c.shape, c.type, true);
        fillSequence(*padded, 1);
        auto packed = std::make_shared<MLMultiArray>(c.shape, c.type);
        strideAwareCopy(*padded, *packed);
        auto back = createAlignedArray(c.shape, c.type, true);
        strideAwareCopy(*packed, *back);
        auto same = createAlignedArray(c.shape, c.type, true);
        strideAwareCopy(*padded, *same);
        for (int64_t i = 0; i < padded->count(); ++i) {
            const double expected = 1.0 + static_cast<double>(i);
            ASSERT_EQ(packed->value(i), expected) << "element " << i;
            ASSERT_EQ(back->value(i), expected) << "element " << i;
            ASSERT_EQ(same->value(i), expected) << "element " << i;
        }
    }
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyFromNonContiguousViews) {
    // A column-major view (inner stride 3) of a packed [3, 4] block, copied into a padded array.
    float block[12];
    for (int i = 0; i < 12; ++i)
        block[i] = static_cast<float>(i);
    MLMultiArray transposed(block, {4, 3}, MLMultiArrayDataType::Float32, {1, 4});
    auto destination = createAlignedArray({4, 3}, MLMultiArrayDataType::Float32, true);
    strideAwareCopy(transposed, *destination);
    for (int64_t r = 0; r < 4; ++r) {
        for (int64_t c = 0; c < 3; ++c)
            EXPECT_EQ(destination->value({r, c}), static_cast<double>(c * 4 + r));
    }
    // Padding of the destination stays untouched.
    const float *raw = static_cast<const float *>(destination->dataPointer());
    for (int64_t r = 0; r < 4; ++r) {
        for (int64_t c = 3; c < 16 && r * 16 + c < 64; ++c)
            EXPECT_EQ(raw[r * 16 + c], 0.0f);
    }
    // Rows of a wider array, every other row.
    auto wide = createAlignedArray({4, 5}, MLMultiArrayDataType::Float32, true);
    fillSequence(*wide);
    auto everyOther = createZeroCopyView(wide, 0, {2, 5}, std::vector<int64_t>{32, 1});
    MLMultiArray packed({2, 5}, MLMultiArrayDataType::Float32);
    strideAwareCopy(*everyOther, packed);
    EXPECT_EQ(packed.toFloatVector(), (std::vector<float>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14}));
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyRefusesMismatches) {
    MLMultiArray a({2, 3}, MLMultiArrayDataType::Float32);
    MLMultiArray b({3, 2}, MLMultiArrayDataType::Float32);
    MLMultiArray c({2, 3}, MLMultiArrayDataType::Float16);
    EXPECT_THROW(strideAwareCopy(a, b), std::invalid_argument);
    EXPECT_THROW(strideAwareCopy(a, c), std::invalid_argument);
    // Empty shapes copy nothing.
    MLMultiArray empty({0, 4}, MLMultiArrayDataType::Float32);
    MLMultiArray empty2({0, 4}, MLMultiArrayDataType::Float32);
    EXPECT_NO_THROW(strideAwareCopy(empty, empty2));
}

TEST(ANEMemoryUtilsTest, Float16ConversionKeepsEveryElementInPlace) {
    const std::vector<std::vector<int64_t>> shapes = {{5}, {2, 16}, {2, 5}, {3, 2, 17}, {}};
    for (const auto &shape : shapes) {
        auto source = createAlignedArray(shape, MLMultiArrayDataType::Float32, true);
        for (int64_t i = 0; i < source->count(); ++i)
            source->setValue(i, 0.25 * static_cast<double>(i) - 3.0);
        auto half = convertToFloat16(*source);
        EXPECT_EQ(half->dataType(), MLMultiArrayDataType::Float16);
        EXPECT_EQ(half->shape(), shape);
        EXPECT_EQ(half->strides(), calculateOptimalStrides(shape));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(half->dataPointer()) % 64, 0u);
        for (int64_t i = 0; i < source->count(); ++i)
            ASSERT_EQ(half->value(i), source->value(i)) << "element " << i;
    }
    // A packed source into a padded result.
    MLMultiArray packed({2, 3}, MLMultiArrayDataType::Float32);
    const float values[] = {1.0f, -2.5f, 65504.0f, 1e-7f, 0.1f, 70000.0f};
    packed.assign(values, 6);
    auto half = convertToFloat16(packed);
    for (int64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(static_cast<float>(half->value(i)),
                  platform::coreml::halfToFloat(platform::coreml::floatToHalf(values[i])));
    }
    EXPECT_TRUE(std::isinf(half->value(5)));
}

TEST(ANEMemoryUtilsTest, Float16ConversionRoundsToNearestEven) {
    MLMultiArray source({4}, MLMultiArrayDataType::Float32);
    // Halfway between 1 and the next half (1 + 2^-10) goes to the even 1; just above it rounds up.
    const float values[] = {1.0f + 0x1p-11f, 1.0f + 0x1p-11f + 0x1p-20f, 1.0f + 3 * 0x1p-11f, -0.0f};
    source.assign(values, 4);
    auto half = convertToFloat16(source);
    const uint16_t *bits = half->dataPointer<uint16_t>();
    EXPECT_EQ(bits[0], 0x3C00);
    EXPECT_EQ(bits[1], 0x3C01);
    EXPECT_EQ(bits[2], 0x3C02);
    EXPECT_EQ(bits[3], 0x8000);
}

TEST(ANEMemoryUtilsTest, Float16ConversionRefusesOtherTypes) {
    for (auto type :
         {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float64, MLMultiArrayDataType::Int32}) {
        MLMultiArray source({4}, type);
        EXPECT_EQ(memoryErrorCase([&] { convertToFloat16(source); }),
                  ANEMemoryError::Case::unsupportedDataType);
    }
}
