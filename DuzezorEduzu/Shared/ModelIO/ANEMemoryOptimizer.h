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
// DiarizerError. Safe to call from several threads: one lock guards the pool, and a pooled array is
// lent to one holder at a time, so two runs on one owner never write into the same array.
class ANEMemoryOptimizer {
public:
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    // A pooled array lent to one holder; it goes back to the pool when the lease ends. A lease must
    // end before its optimizer does.
    class PooledBuffer {
    public:
        PooledBuffer(PooledBuffer &&other) noexcept;
        PooledBuffer &operator=(PooledBuffer &&other) noexcept;
        PooledBuffer(const PooledBuffer &) = delete;
        PooledBuffer &operator=(const PooledBuffer &) = delete;
        ~PooledBuffer();

        const std::shared_ptr<MLMultiArray> &array() const { return array_; }
        MLMultiArray *operator->() const { return array_.get(); }
        MLMultiArray &operator*() const { return *array_; }

    private:
        friend class ANEMemoryOptimizer;
        PooledBuffer(ANEMemoryOptimizer *pool, std::string key, std::shared_ptr<MLMultiArray> array);
        void giveBack();

        ANEMemoryOptimizer *pool_;
        std::string key_;
        std::shared_ptr<MLMultiArray> array_;
    };

    static constexpr int64_t aneAlignment = 64;
    static constexpr int64_t aneTileSize = 16;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer &) = delete;
    ANEMemoryOptimizer &operator=(const ANEMemoryOptimizer &) = delete;

    // A zeroed aligned array with padded strides; any failure is DiarizerError::memoryAllocationFailed.
    std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<int64_t> &shape,
                                                     MLMultiArrayDataType dataType);
    // A zeroed aligned array of `model`'s shape and type, for a holder that must not share it.
    std::shared_ptr<MLMultiArray> createAlignedArrayLike(const MLMultiArray &model) {
        return createAlignedArray(model.shape(), model.dataType());
    }

    // Lends the array kept under `key` when its shape and type match (contents as its last user left
    // them); otherwise a new zeroed array that replaces it in the pool. While the kept array is lent
    // out, another caller gets a zeroed array of its own that the pool does not keep.
    PooledBuffer getPooledBuffer(const std::string &key, const std::vector<int64_t> &shape,
                                 MLMultiArrayDataType dataType);
    // Always stores a new zeroed array under `key`; a holder of the old one keeps it.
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
    struct PoolEntry {
        std::shared_ptr<MLMultiArray> array;
        bool lent = false;
    };
    void giveBack(const std::string &key, const std::shared_ptr<MLMultiArray> &array);

    std::mutex bufferLock;
    std::unordered_map<std::string, PoolEntry> bufferPool;
};

} // namespace DuzezorEduzu
