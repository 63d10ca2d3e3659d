#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"

#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <algorithm>
#include <cstring>

namespace DuzezorEduzu {

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray>
ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception &) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray>
ANEMemoryOptimizer::getPooledBuffer(const std::string &key, const std::vector<int64_t> &shape,
                                    MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock);
    auto found = bufferPool.find(key);
    if (found != bufferPool.end() && found->second->shape() == shape &&
        found->second->dataType() == dataType) {
        return found->second;
    }
    // Created before the pool is touched, so a failure leaves it as it was.
    auto array = createAlignedArray(shape, dataType);
    bufferPool[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string &key, const std::vector<int64_t> &shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock);
    auto array = createAlignedArray(shape, dataType);
    bufferPool[key] = std::move(array);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock);
    bufferPool.clear();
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
