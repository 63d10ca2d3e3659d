#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"

#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace DuzezorEduzu {

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray>
ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception &) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

ANEMemoryOptimizer::PooledBuffer ANEMemoryOptimizer::getPooledBuffer(const std::string &key,
                                                                     const std::vector<int64_t> &shape,
                                                                     MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock);
    auto found = bufferPool.find(key);
    const bool matches = found != bufferPool.end() && found->second.array->shape() == shape &&
                         found->second.array->dataType() == dataType;
    if (matches && !found->second.lent) {
        found->second.lent = true;
        return PooledBuffer(this, key, found->second.array);
    }
    // Created before the pool is touched, so a failure leaves it as it was.
    auto array = createAlignedArray(shape, dataType);
    if (matches)
        return PooledBuffer(nullptr, key, std::move(array)); // the kept one is in use
    bufferPool[key] = PoolEntry{array, true};
    return PooledBuffer(this, key, std::move(array));
}

void ANEMemoryOptimizer::giveBack(const std::string &key, const std::shared_ptr<MLMultiArray> &array) {
    std::lock_guard lock(bufferLock);
    // The pool may have replaced or dropped the array meanwhile; then it is no longer the pool's.
    auto found = bufferPool.find(key);
    if (found != bufferPool.end() && found->second.array == array)
        found->second.lent = false;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string &key, const std::vector<int64_t> &shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock);
    auto array = createAlignedArray(shape, dataType);
    bufferPool[key] = PoolEntry{std::move(array), false};
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock);
    bufferPool.clear();
}

ANEMemoryOptimizer::PooledBuffer::PooledBuffer(ANEMemoryOptimizer *pool, std::string key,
                                               std::shared_ptr<MLMultiArray> array)
    : pool_(pool), key_(std::move(key)), array_(std::move(array)) {}

ANEMemoryOptimizer::PooledBuffer::PooledBuffer(PooledBuffer &&other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), key_(std::move(other.key_)),
      array_(std::move(other.array_)) {}

ANEMemoryOptimizer::PooledBuffer &ANEMemoryOptimizer::PooledBuffer::operator=(PooledBuffer &&other) noexcept {
    if (this != &other) {
        giveBack();
        pool_ = std::exchange(other.pool_, nullptr);
        key_ = std::move(other.key_);
        array_ = std::move(other.array_);
    }
    return *this;
}

ANEMemoryOptimizer::PooledBuffer::~PooledBuffer() {
    giveBack();
}

void ANEMemoryOptimizer::PooledBuffer::giveBack() {
    if (pool_)
        std::exchange(pool_, nullptr)->giveBack(key_, array_);
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray &destination,
                                       int64_t offset, bool pad) {
    if (destination.dataType() != MLMultiArrayDataType::Float32)
        return;
    const int64_t count = destination.count();
    if (offset < 0 || offset > count)
        return;
    const int64_t copied = std::min(static_cast<int64_t>(source.size()), count - offset);
    float *memory = static_cast<float *>(destination.dataPointer());
    if (destination.isContiguous()) {
        if (copied > 0)
            std::memcpy(memory + offset, source.data(), static_cast<std::size_t>(copied) * sizeof(float));
        if (pad)
            std::fill(memory + offset + copied, memory + count, 0.0f);
        return;
    }
    // Padded or strided: element i of the array is not at memory position i.
    for (int64_t i = 0; i < copied; ++i)
        memory[destination.offsetOf(offset + i)] = source[static_cast<std::size_t>(i)];
    if (pad) {
        for (int64_t i = offset + copied; i < count; ++i)
            memory[destination.offsetOf(i)] = 0.0f;
    }
}

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray>
ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray> &source,
                                       const std::vector<int64_t> &shape, int64_t offset) {
    try {
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError &) {
        throw DiarizerError::invalidArrayBounds();
    }
}

} // namespace DuzezorEduzu
