#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"

#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <algorithm>
#include <functional>

namespace DuzezorEduzu {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey &key) const noexcept {
    std::size_t hash = std::hash<std::size_t>()(key.shape.size());
    auto combine = [&hash](std::size_t value) {
        hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    for (int64_t dim : key.shape)
        combine(std::hash<int64_t>()(dim));
    combine(std::hash<int32_t>()(platform::coreml::rawValue(key.dataType)));
    return hash;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(std::max(0, maxCacheSize)) {}

std::shared_ptr<MLArrayCache::MLMultiArray> MLArrayCache::getArray(const std::vector<int64_t> &shape,
                                                                   MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end() && !found->second.empty()) {
        auto array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
    if (!array)
        return;
    std::lock_guard lock(mutex_);
    const std::size_t keys = std::max<std::size_t>(1, cache_.size());
    const std::size_t limit = static_cast<std::size_t>(maxCacheSize_) / keys;
    CacheKey key{array->shape(), array->dataType()};
    auto found = cache_.find(key);
    const std::size_t held = found == cache_.end() ? 0 : found->second.size();
    if (held >= limit)
        return;
    // An array given back twice is kept once: two later callers must never be handed the same array.
    if (found != cache_.end() &&
        std::find(found->second.begin(), found->second.end(), array) != found->second.end())
        return;
    if (found == cache_.end()) {
        cache_[std::move(key)].push_back(std::move(array));
    } else {
        found->second.push_back(std::move(array));
    }
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>> &shapes) {
    if (shapes.empty())
        return;
    std::lock_guard lock(mutex_);
    const std::size_t perEntry =
        std::min<std::size_t>(5, static_cast<std::size_t>(maxCacheSize_) / shapes.size());
    for (const auto &[shape, dataType] : shapes) {
        std::vector<std::shared_ptr<MLMultiArray>> arrays;
        try {
            for (std::size_t i = 0; i < perEntry; ++i) {
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
            }
        } catch (const std::exception &) {
            continue; // This entry keeps what it had.
        }
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<int64_t> &shape,
                                      MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache &sharedMLArrayCache() {
    // Never destroyed: background tasks may still reach it while the process exits.
    static MLArrayCache *cache = new MLArrayCache(100);
    return *cache;
}

} // namespace DuzezorEduzu
