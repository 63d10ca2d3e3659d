#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// Aligned arrays, views and a pool of named buffers for one model owner. Failures are
// DiarizerError. Safe to call from several threads: one lock guards the pool.
class ANEMemoryOptimizer {
public:
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    static constexpr int64_t aneAlignment = 64;
    static constexpr int64_t aneTileSize = 16;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer &) = delete;
    ANEMemoryOptimizer &operator=(const ANEMemoryOptimizer &) = delete;

    // A zeroed aligned array with padded strides; any failure is DiarizerError::memoryAllocationFailed.
    std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<int64_t> &shape,
                                                     MLMultiArrayDataType dataType);

    // The array kept under `key` when its shape and type match (contents as its last user left
    // them); otherwise a new zeroed array that replaces it in the pool.
    std::shared_ptr<MLMultiArray> getPooledBuffer(const std::string &key, const std::vector<int64_t> &shape,
                                                  MLMultiArrayDataType dataType);
    // Always stores a new zeroed array under `key`.
    void initializePooledBuffer(const std::string &key, const std::vector<int64_t> &shape,
                                MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Copies min(source size, element count - offset) values to elements `offset` onwards of a
    // Float32 array; with `pad` the elements after them are cleared. Other types are left untouched,
    // as is everything when `offset` lies outside the array.
    void optimizedCopy(std::span<const float> source, MLMultiArray &destination, int64_t offset, bool pad);

    // A view with padded strides over `source`'s memory from `offset` elements on; throws
    // DiarizerError::invalidArrayBounds when it would reach past the source.
    std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray> &source,
                                                     const std::vector<int64_t> &shape, int64_t offset);

private:
    std::mutex bufferLock;
    std::unordered_map<std::string, std::shared_ptr<MLMultiArray>> bufferPool;
};

} // namespace DuzezorEduzu
