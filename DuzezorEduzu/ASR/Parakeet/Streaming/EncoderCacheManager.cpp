#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"

#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

EncoderCacheManager::ArrayPtr EncoderCacheManager::createZeroArray(const std::vector<std::int64_t> &shape,
                                                                   MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType, MLMultiArray::Unfilled{});
    resetData(*array, 0.0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig &config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::Float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::Float32);
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::Int32);
    return caches;
}

EncoderCacheManager::Caches
EncoderCacheManager::extractCachesFromOutput(const platform::coreml::MLFeatureProvider &output,
                                             const std::string &channelKey, const std::string &timeKey,
                                             const std::string &lenKey) {
    const auto arrayOf = [&](const std::string &key) -> ArrayPtr {
        const auto value = output.featureValue(key);
        return value ? value->multiArrayValue() : nullptr;
    };
    return {arrayOf(channelKey), arrayOf(timeKey), arrayOf(lenKey)};
}

} // namespace DuzezorEduzu
