#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// Recycles aligned arrays by shape and data type. Operations run one at a time. An array handed
// out belongs to its caller alone until it is given back.
class MLArrayCache {
public:
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    struct CacheKey {
        std::vector<int64_t> shape;
        MLMultiArrayDataType dataType;
        friend bool operator==(const CacheKey &a, const CacheKey &b) {
            return a.dataType == b.dataType && a.shape == b.shape;
        }
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey &key) const noexcept;
    };

    explicit MLArrayCache(int maxCacheSize = 100);
    MLArrayCache(const MLArrayCache &) = delete;
    MLArrayCache &operator=(const MLArrayCache &) = delete;

    // The last array given back for this shape and type (contents as left), else a new zeroed one.
    // Throws ANEMemoryError when allocation fails.
    std::shared_ptr<MLMultiArray> getArray(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType);
    // Keeps the array while its key holds fewer than maxCacheSize / (number of keys) arrays.
    void returnArray(std::shared_ptr<MLMultiArray> array);
    // Replaces each entry's arrays with min(5, maxCacheSize / entries) new zeroed ones; an entry
    // whose allocation fails is skipped.
    void prewarm(const std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>> &shapes);
    // Drops every cached array and key.
    void clear();

    int maxCacheSize() const { return maxCacheSize_; }
    // Arrays held for one shape and type (inspection only).
    std::size_t cachedCount(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<MLMultiArray>>, CacheKeyHash> cache_;
    const int maxCacheSize_;
};

// The process-wide cache (limit 100), made on first use.
MLArrayCache &sharedMLArrayCache();

} // namespace DuzezorEduzu
