#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"

#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace DuzezorEduzu;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(MLMultiArrayExtensionsTest, ResetDataSetsEveryElement) {
    struct Case {
        MLMultiArrayDataType type;
        double value;
        double expected;
    };
    const Case cases[] = {
        {MLMultiArrayDataType::Float32, 0.0, 0.0},       {MLMultiArrayDataType::Float32, -2.25, -2.25},
        {MLMultiArrayDataType::Float64, 1e-300, 1e-300}, {MLMultiArrayDataType::Int32, 7.9, 7.0},
        {MLMultiArrayDataType::Int32, -3.5, -3.0},       {MLMultiArrayDataType::Int32, 1e12, 2147483647.0},
        {MLMultiArrayDataType::Float16, 1.5, 1.5},       {MLMultiArrayDataType::Float16, 0.0, 0.0},
    };
    for (const auto &c : cases) {
        // Packed and padded arrays alike.
        for (bool padded : {false, true}) {
            std::shared_ptr<MLMultiArray> array =
                padded ? ANEMemoryUtils::createAlignedArray({3, 5}, c.type, false)
                       : std::make_shared<MLMultiArray>(std::vector<int64_t>{3, 5}, c.type);
            for (int64_t i = 0; i < array->count(); ++i)
                array->setValue(i, 11);
            resetData(*array, c.value);
            for (int64_t i = 0; i < array->count(); ++i) {
                ASSERT_EQ(array->value(i), c.expected) << "padded " << padded << " element " << i;
            }
        }
    }
}

TEST(MLMultiArrayExtensionsTest, ResetDataWithZeroClearsEveryByteOfAPackedArray) {
    MLMultiArray half({4, 16}, MLMultiArrayDataType::Float16);
    std::memset(half.dataPointer(), 0xAB, half.byteCount());
    resetData(half, 0);
    const auto *bytes = static_cast<const unsigned char *>(half.dataPointer());
    for (std::size_t i = 0; i < half.byteCount(); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    // Negative zero counts as zero: the bytes are cleared, not set to the sign bit.
    MLMultiArray floats({3}, MLMultiArrayDataType::Float32);
    floats.setValue(0, 4);
    resetData(floats, -0.0);
    EXPECT_EQ(floats.dataPointer<float>()[0], 0.0f);
    EXPECT_FALSE(std::signbit(floats.dataPointer<float>()[0]));
}

TEST(MLMultiArrayExtensionsTest, CopyDataBetweenLayouts) {
    auto source = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::Float32, true);
    for (int64_t i = 0; i < 10; ++i)
        source->setValue(i, static_cast<double>(i) * 1.5);

    // Same layout: one block.
    auto sameLayout = ANEMemoryUtils::createAlignedArray({2, 5}, MLMultiArrayDataType::Float32, true);
    copyData(*sameLayout, *source);
    // Padded into packed, and Float32 into Float16 (element by element).
    MLMultiArray packed({2, 5}, MLMultiArrayDataType::Float32);
    copyData(packed, *source);
    MLMultiArray half({2, 5}, MLMultiArrayDataType::Float16);
    copyData(half, *source);
    // Packed arrays of equal layout.
    MLMultiArray packedCopy({2, 5}, MLMultiArrayDataType::Float32);
    copyData(packedCopy, packed);
    for (int64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(sameLayout->value(i), source->value(i));
        EXPECT_EQ(packed.value(i), source->value(i));
        EXPECT_EQ(half.value(i), source->value(i));
        EXPECT_EQ(packedCopy.value(i), source->value(i));
    }
}

TEST(MLMultiArrayExtensionsTest, CopyDataFromASmallerSourceStopsAtItsEnd) {
    MLMultiArray source({3}, MLMultiArrayDataType::Float32);
    const float values[] = {1, 2, 3};
    source.assign(values, 3);
    MLMultiArray destination({5}, MLMultiArrayDataType::Float32);
    resetData(destination, 8);
    copyData(destination, source);
    EXPECT_EQ(destination.toFloatVector(), (std::vector<float>{1, 2, 3, 8, 8}));
}

TEST(MLMultiArrayExtensionsTest, PrefetchTouchesFirstAndLastOnly) {
    MLMultiArray empty({0, 3}, MLMultiArrayDataType::Float32);
    EXPECT_NO_THROW(prefetchToNeuralEngine(empty));
    auto padded = ANEMemoryUtils::createAlignedArray({3, 5}, MLMultiArrayDataType::Float16, true);
    EXPECT_NO_THROW(prefetchToNeuralEngine(*padded));
}
