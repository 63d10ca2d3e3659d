#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModelError.h"

#include <gtest/gtest.h>

namespace {

using DuzezorEduzu::EncoderCacheManager;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

bool cacheAllZero(const MLMultiArray &array) {
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (array.value(i) != 0.0)
            return false;
    return true;
}

TEST(EncoderCacheManagerTest, InitialCachesHaveTheRealSizesAndAreZero) {
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    EXPECT_EQ(caches.channel->count(), 609280);
    EXPECT_EQ(caches.time->count(), 69632);
    EXPECT_EQ(caches.len->count(), 1);
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(caches.time->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_TRUE(cacheAllZero(*caches.channel));
    EXPECT_TRUE(cacheAllZero(*caches.time));
    EXPECT_TRUE(cacheAllZero(*caches.len));
}

TEST(EncoderCacheManagerTest, ZeroFillReachesEveryElementOfAPaddedArrayAndLeavesThePadding) {
    // 3 x 4 elements in rows of 6: the last two floats of every row are padding.
    std::vector<float> memory(18, 5.0f);
    MLMultiArray padded(memory.data(), {3, 4}, MLMultiArrayDataType::Float32, {6, 1});
    ASSERT_FALSE(padded.isContiguous());
    DuzezorEduzu::resetData(padded, 0.0);
    EXPECT_TRUE(cacheAllZero(padded));
    EXPECT_EQ(memory[4], 5.0f);
    EXPECT_EQ(memory[5], 5.0f);

    for (const auto type :
         {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float64, MLMultiArrayDataType::Int32}) {
        const auto array = EncoderCacheManager::createZeroArray({2, 3, 5}, type);
        EXPECT_EQ(array->dataType(), type);
        EXPECT_TRUE(cacheAllZero(*array));
    }
}

TEST(EncoderCacheManagerTest, ARefusedShapeThrowsAndMakesNothing) {
    EXPECT_THROW(EncoderCacheManager::createZeroArray({2, -1}, MLMultiArrayDataType::Float32),
                 platform::coreml::MLModelError);
    EXPECT_THROW(EncoderCacheManager::createInitialCaches({{2}, {-3}, {1}}), platform::coreml::MLModelError);
}

TEST(EncoderCacheManagerTest, ExtractTakesArraysAndLeavesOtherSlotsEmpty) {
    auto channel =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, MLMultiArrayDataType::Float32);
    platform::coreml::MLDictionaryFeatureProvider output;
    output.set("c", platform::coreml::MLFeatureValue::withMultiArray(channel));
    output.set("t", platform::coreml::MLFeatureValue::withInt64(3));
    const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "c", "t", "missing");
    EXPECT_EQ(caches.channel, channel); // the same array, not a copy
    EXPECT_EQ(caches.time, nullptr);
    EXPECT_EQ(caches.len, nullptr);
}

} // namespace
