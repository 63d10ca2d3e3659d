#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"

#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using DuzezorEduzu::ANEMemoryOptimizer;
using DuzezorEduzu::DiarizerError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

DiarizerError::Case diarizerErrorCase(const std::function<void()> &action) {
    try {
        action();
    } catch (const DiarizerError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no DiarizerError thrown";
    return DiarizerError::Case::processingFailed;
}

const std::vector<int64_t> hugeShape{int64_t{1} << 62};

} // namespace

TEST(ANEMemoryOptimizerTest, ConstantsMatchTheUtilities) {
    EXPECT_EQ(ANEMemoryOptimizer::aneAlignment, DuzezorEduzu::ANEMemoryUtils::aneAlignment);
    EXPECT_EQ(ANEMemoryOptimizer::aneTileSize, DuzezorEduzu::ANEMemoryUtils::aneTileSize);
}

TEST(ANEMemoryOptimizerTest, AlignedArrayIsZeroedAndFailuresAreDiarizerErrors) {
    ANEMemoryOptimizer optimizer;
    auto array = optimizer.createAlignedArray({2, 5}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(array->strides(), (std::vector<int64_t>{16, 1}));
    const auto *bytes = static_cast<const unsigned char *>(array->dataPointer());
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(
        diarizerErrorCase([&] { optimizer.createAlignedArray(hugeShape, MLMultiArrayDataType::Float32); }),
        DiarizerError::Case::memoryAllocationFailed);
    EXPECT_EQ(diarizerErrorCase([&] { optimizer.createAlignedArray({-1}, MLMultiArrayDataType::Float32); }),
              DiarizerError::Case::memoryAllocationFailed);
}

TEST(ANEMemoryOptimizerTest, PooledBufferIsReusedByKeyShapeAndType) {
    ANEMemoryOptimizer optimizer;
    std::shared_ptr<MLMultiArray> first;
    {
        auto lease = optimizer.getPooledBuffer("audio", {1, 1, 100}, MLMultiArrayDataType::Float32);
        lease->setValue(7, 3.5);
        first = lease.array();
    }
    {
        auto again = optimizer.getPooledBuffer("audio", {1, 1, 100}, MLMultiArrayDataType::Float32);
        EXPECT_EQ(again.array(), first);
        EXPECT_EQ(again->value(7), 3.5); // contents as the previous user left them
        auto other = optimizer.getPooledBuffer("mask", {1, 1, 100}, MLMultiArrayDataType::Float32);
        EXPECT_NE(other.array(), first);
    }

    // Another shape or type replaces the array under the key.
    std::weak_ptr<MLMultiArray> watch = first;
    first.reset();
    std::shared_ptr<MLMultiArray> reshaped;
    {
        auto lease = optimizer.getPooledBuffer("audio", {1, 1, 50}, MLMultiArrayDataType::Float32);
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(lease->shape(), (std::vector<int64_t>{1, 1, 50}));
        reshaped = lease.array();
    }
    auto retyped = optimizer.getPooledBuffer("audio", {1, 1, 50}, MLMultiArrayDataType::Float16);
    EXPECT_NE(retyped.array(), reshaped);
    EXPECT_EQ(retyped->dataType(), MLMultiArrayDataType::Float16);
    EXPECT_EQ(retyped->value(0), 0.0);
}

TEST(ANEMemoryOptimizerTest, APooledArrayIsLentToOneHolderAtATime) {
    ANEMemoryOptimizer optimizer;
    const std::vector<int64_t> shape{2, 3};
    std::shared_ptr<MLMultiArray> kept;
    {
        auto holder = optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::Float32);
        holder->setValue(0, 5);
        kept = holder.array();
        // A second holder meanwhile gets a zeroed array of its own, which the pool does not keep.
        std::shared_ptr<MLMultiArray> spare;
        {
            auto second = optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::Float32);
            EXPECT_NE(second.array(), kept);
            EXPECT_EQ(second->value(0), 0.0);
            spare = second.array();
        }
        auto third = optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::Float32);
        EXPECT_NE(third.array(), kept);
        EXPECT_NE(third.array(), spare);
    }
    // Back in the pool once the holder is done, with what it left there.
    auto again = optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::Float32);
    EXPECT_EQ(again.array(), kept);
    EXPECT_EQ(again->value(0), 5.0);

    // A lease moved on is given back once, by its last owner.
    ANEMemoryOptimizer::PooledBuffer moved = std::move(again);
    auto busy = optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::Float32);
    EXPECT_NE(busy.array(), kept);
    moved = optimizer.getPooledBuffer("other", shape, MLMultiArrayDataType::Float32);
    EXPECT_EQ(optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::Float32).array(), kept);
}

TEST(ANEMemoryOptimizerTest, FailedCreationLeavesThePoolUnchanged) {
    ANEMemoryOptimizer optimizer;
    const auto kept = optimizer.getPooledBuffer("k", {4}, MLMultiArrayDataType::Float32).array();
    EXPECT_EQ(
        diarizerErrorCase([&] { optimizer.getPooledBuffer("k", hugeShape, MLMultiArrayDataType::Float32); }),
        DiarizerError::Case::memoryAllocationFailed);
    EXPECT_EQ(diarizerErrorCase(
                  [&] { optimizer.initializePooledBuffer("k", hugeShape, MLMultiArrayDataType::Float32); }),
              DiarizerError::Case::memoryAllocationFailed);
    EXPECT_EQ(optimizer.getPooledBuffer("k", {4}, MLMultiArrayDataType::Float32).array(), kept);
}

TEST(ANEMemoryOptimizerTest, InitializeAndClearReplaceThePooledArrays) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("k", {4}, MLMultiArrayDataType::Float32);
    first->setValue(0, 9);
    optimizer.initializePooledBuffer("k", {4}, MLMultiArrayDataType::Float32);
    std::shared_ptr<MLMultiArray> fresh;
    {
        // The new array is free to lend although the old one is still held.
        auto lease = optimizer.getPooledBuffer("k", {4}, MLMultiArrayDataType::Float32);
        EXPECT_NE(lease.array(), first.array());
        EXPECT_EQ(lease->value(0), 0.0);
        fresh = lease.array();
    }
    first = optimizer.getPooledBuffer("unrelated", {4}, MLMultiArrayDataType::Float32); // the old lease ends
    EXPECT_EQ(optimizer.getPooledBuffer("k", {4}, MLMultiArrayDataType::Float32).array(), fresh);
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("k", {4}, MLMultiArrayDataType::Float32).array(), fresh);
}

TEST(ANEMemoryOptimizerTest, OptimizedCopy) {
    struct Case {
        std::vector<float> source;
        int64_t offset;
        bool pad;
        std::vector<float> expected; // starting from all 9s
    };
    const Case cases[] = {
        {{1, 2, 3}, 2, true, {9, 9, 1, 2, 3, 0, 0, 0}},
        {{1, 2, 3}, 2, false, {9, 9, 1, 2, 3, 9, 9, 9}},
        {{1, 2, 3, 4, 5}, 6, true, {9, 9, 9, 9, 9, 9, 1, 2}},
        {{}, 0, true, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 2}, 8, true, {9, 9, 9, 9, 9, 9, 9, 9}},
        // Outside the array: nothing happens.
        {{1, 2}, 9, true, {9, 9, 9, 9, 9, 9, 9, 9}},
        {{1, 2}, -1, true, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    ANEMemoryOptimizer optimizer;
    for (const auto &c : cases) {
        auto array = optimizer.createAlignedArray({8}, MLMultiArrayDataType::Float32);
        for (int64_t i = 0; i < 8; ++i)
            array->setValue(i, 9);
        optimizer.optimizedCopy(c.source, *array, c.offset, c.pad);
        EXPECT_EQ(array->toFloatVector(), c.expected) << "offset " << c.offset;
    }
    // Other element types are left untouched.
    auto ints = optimizer.createAlignedArray({8}, MLMultiArrayDataType::Int32);
    for (int64_t i = 0; i < 8; ++i)
        ints->setValue(i, 4);
    optimizer.optimizedCopy(std::vector<float>{1, 2, 3}, *ints, 2, true);
    for (int64_t i = 0; i < 8; ++i)
        EXPECT_EQ(ints->value(i), 4.0);
}

TEST(ANEMemoryOptimizerTest, OptimizedCopyIntoPaddedRowsFollowsTheElements) {
    ANEMemoryOptimizer optimizer;
    auto array = optimizer.createAlignedArray({3, 5}, MLMultiArrayDataType::Float32);
    for (int64_t i = 0; i < 15; ++i)
        array->setValue(i, 9);
    std::vector<float> source(12);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(i + 1);
    optimizer.optimizedCopy(source, *array, 1, true);
    EXPECT_EQ(array->toFloatVector(), (std::vector<float>{9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}));
}

TEST(ANEMemoryOptimizerTest, ZeroCopyViewBounds) {
    ANEMemoryOptimizer optimizer;
    auto source = optimizer.createAlignedArray({2, 16}, MLMultiArrayDataType::Float32);
    auto view = optimizer.createZeroCopyView(source, {1, 16}, 16);
    view->setValue(0, 5);
    EXPECT_EQ(source->value({1, 0}), 5.0);
    EXPECT_EQ(diarizerErrorCase([&] {
                  optimizer.createZeroCopyView(source, {1, 16}, 17);
              }),
              DiarizerError::Case::invalidArrayBounds);
    EXPECT_EQ(diarizerErrorCase([&] {
                  optimizer.createZeroCopyView(source, {1, 16}, -16);
              }),
              DiarizerError::Case::invalidArrayBounds);
    // The view takes padded strides: a [2, 5] view needs 32 elements.
    EXPECT_EQ(diarizerErrorCase([&] {
                  optimizer.createZeroCopyView(source, {2, 5}, 1);
              }),
              DiarizerError::Case::invalidArrayBounds);
    EXPECT_EQ(optimizer.createZeroCopyView(source, {2, 5}, 0)->strides(), (std::vector<int64_t>{16, 1}));
}

TEST(ANEMemoryOptimizerTest, ConcurrentHoldersNeverShareAnArray) {
    ANEMemoryOptimizer optimizer;
    constexpr int threads = 8;
    std::atomic<bool> go{false};
    std::atomic<int> clashes{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                // Keys of other threads change shape all the time; "shared" never does.
                optimizer.getPooledBuffer("own" + std::to_string(t), {1, int64_t{1} + i % 3},
                                          MLMultiArrayDataType::Float32);
                auto shared = optimizer.getPooledBuffer("shared", {4, 4}, MLMultiArrayDataType::Float32);
                // Each holder writes its mark and must read it back: nobody else writes there meanwhile.
                float *data = shared->dataPointer<float>();
                for (int k = 0; k < 16; ++k)
                    data[k] = static_cast<float>(t);
                std::this_thread::yield();
                for (int k = 0; k < 16; ++k)
                    if (data[k] != static_cast<float>(t))
                        ++clashes;
            }
        });
    }
    go = true;
    for (auto &worker : workers)
        worker.join();
    EXPECT_EQ(clashes.load(), 0);
}
