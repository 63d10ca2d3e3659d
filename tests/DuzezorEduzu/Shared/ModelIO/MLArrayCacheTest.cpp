#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"

#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using DuzezorEduzu::MLArrayCache;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {
constexpr auto F32 = MLMultiArrayDataType::Float32;
constexpr auto I32 = MLMultiArrayDataType::Int32;
} // namespace

TEST(MLArrayCacheTest, KeysCompareShapeAndType) {
    using Key = MLArrayCache::CacheKey;
    MLArrayCache::CacheKeyHash hash;
    EXPECT_EQ((Key{{1, 240000}, F32}), (Key{{1, 240000}, F32}));
    EXPECT_EQ(hash(Key{{1, 240000}, F32}), hash(Key{{1, 240000}, F32}));
    EXPECT_FALSE((Key{{1, 240000}, F32}) == (Key{{240000, 1}, F32}));
    EXPECT_FALSE((Key{{1}, F32}) == (Key{{1}, I32}));
    EXPECT_FALSE((Key{{1}, F32}) == (Key{{1, 1}, F32}));
}

TEST(MLArrayCacheTest, GetArrayReusesReturnedArraysLastInFirstOut) {
    MLArrayCache cache;
    auto fresh = cache.getArray({2, 5}, F32);
    EXPECT_EQ(fresh->strides(), (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh->dataPointer()) % 64, 0u);
    for (int64_t i = 0; i < fresh->count(); ++i)
        ASSERT_EQ(fresh->value(i), 0.0);

    auto a = cache.getArray({1, 3}, F32);
    auto b = cache.getArray({1, 3}, F32);
    a->setValue(0, 1);
    b->setValue(0, 2);
    cache.returnArray(a);
    cache.returnArray(b);
    EXPECT_EQ(cache.cachedCount({1, 3}, F32), 2u);
    // Another type or shape never gets them.
    EXPECT_NE(cache.getArray({1, 3}, I32), a);
    EXPECT_NE(cache.getArray({3, 1}, F32), b);
    auto first = cache.getArray({1, 3}, F32);
    auto second = cache.getArray({1, 3}, F32);
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(first->value(0), 2.0); // not cleared
    EXPECT_EQ(cache.cachedCount({1, 3}, F32), 0u);
}

// A caller that gives the same array back twice must not make the cache hand it to two later users,
// who would then write into each other's input.
TEST(MLArrayCacheTest, AnArrayGivenBackTwiceIsHandedOutOnce) {
    MLArrayCache cache;
    auto array = cache.getArray({1, 3}, F32);
    cache.returnArray(array);
    cache.returnArray(array);
    EXPECT_EQ(cache.cachedCount({1, 3}, F32), 1u);
    const auto first = cache.getArray({1, 3}, F32);
    const auto second = cache.getArray({1, 3}, F32);
    EXPECT_EQ(first, array);
    EXPECT_NE(second, first);
}

TEST(MLArrayCacheTest, ReturnedArraysAreLimitedPerKey) {
    MLArrayCache cache;
    // One key alone keeps up to 100.
    for (int i = 0; i < 130; ++i)
        cache.returnArray(std::make_shared<MLMultiArray>(std::vector<int64_t>{4}, F32));
    EXPECT_EQ(cache.cachedCount({4}, F32), 100u);

    // With 4 keys present each keeps at most 25.
    MLArrayCache four;
    const std::vector<std::vector<int64_t>> shapes = {{1}, {2}, {3}, {4}};
    for (const auto &shape : shapes)
        four.returnArray(std::make_shared<MLMultiArray>(shape, F32));
    for (int i = 0; i < 40; ++i) {
        for (const auto &shape : shapes)
            four.returnArray(std::make_shared<MLMultiArray>(shape, F32));
    }
    for (const auto &shape : shapes)
        EXPECT_EQ(four.cachedCount(shape, F32), 25u);

    // A smaller cache honours its own limit.
    MLArrayCache small(10);
    for (int i = 0; i < 20; ++i)
        small.returnArray(std::make_shared<MLMultiArray>(std::vector<int64_t>{4}, F32));
    EXPECT_EQ(small.cachedCount({4}, F32), 10u);
    small.clear();
    EXPECT_EQ(small.cachedCount({4}, F32), 0u);
}

TEST(MLArrayCacheTest, PrewarmFillsEachEntry) {
    struct Case {
        std::size_t entries;
        std::size_t perEntry;
    };
    for (const Case c : {Case{1, 5}, Case{10, 5}, Case{30, 3}, Case{100, 1}, Case{101, 0}}) {
        MLArrayCache cache;
        std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>> shapes;
        for (std::size_t i = 0; i < c.entries; ++i)
            shapes.push_back({{1, static_cast<int64_t>(i + 1)}, F32});
        cache.prewarm(shapes);
        for (const auto &entry : shapes)
            ASSERT_EQ(cache.cachedCount(entry.first, F32), c.perEntry);
    }
}

TEST(MLArrayCacheTest, PrewarmReplacesListsAndSkipsFailedEntries) {
    MLArrayCache cache;
    for (int i = 0; i < 8; ++i)
        cache.returnArray(std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, F32));
    // An array too big to allocate, faked over one element with zero strides.
    static int32_t one = 0;
    cache.returnArray(std::make_shared<MLMultiArray>(&one, std::vector<int64_t>{1, int64_t{1} << 62}, I32,
                                                     std::vector<int64_t>{0, 0}));
    cache.prewarm({{{1, 3}, F32}, {{1, int64_t{1} << 62}, I32}, {{1}, I32}});
    EXPECT_EQ(cache.cachedCount({1, 3}, F32), 5u);
    EXPECT_EQ(cache.cachedCount({1, int64_t{1} << 62}, I32), 1u); // the failed entry keeps what it had
    EXPECT_EQ(cache.cachedCount({1}, I32), 5u);
    auto warmed = cache.getArray({1, 3}, F32);
    EXPECT_EQ(warmed->strides(), (std::vector<int64_t>{16, 1}));
    cache.prewarm({});
    EXPECT_EQ(cache.cachedCount({1, 3}, F32), 4u);
}

TEST(MLArrayCacheTest, AllocationFailureIsThrown) {
    MLArrayCache cache;
    EXPECT_THROW(cache.getArray({int64_t{1} << 62}, F32), DuzezorEduzu::ANEMemoryUtils::ANEMemoryError);
}

TEST(MLArrayCacheTest, SharedCacheIsOneInstance) {
    EXPECT_EQ(&DuzezorEduzu::sharedMLArrayCache(), &DuzezorEduzu::sharedMLArrayCache());
    EXPECT_EQ(DuzezorEduzu::sharedMLArrayCache().maxCacheSize(), 100);
}

TEST(MLArrayCacheTest, ConcurrentUsersNeverShareAnArray) {
    MLArrayCache cache;
    constexpr int threads = 8;
    std::atomic<bool> go{false};
    std::atomic<int> clashes{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 300; ++i) {
                auto array = cache.getArray({2, 8}, F32);
                for (int64_t k = 0; k < array->count(); ++k)
                    array->setValue(k, t);
                std::this_thread::yield();
                for (int64_t k = 0; k < array->count(); ++k) {
                    if (array->value(k) != t)
                        ++clashes;
                }
                cache.returnArray(array);
            }
        });
    }
    go = true;
    for (auto &worker : workers)
        worker.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_LE(cache.cachedCount({2, 8}, F32), static_cast<std::size_t>(threads));
}
