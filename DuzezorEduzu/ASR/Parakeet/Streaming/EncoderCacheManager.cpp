#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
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
    const FiniteOutputReader outputs(output, [](const OutputRefusal &refusal) {
        throw ASRError::processingFailed("Encoder cache " + refusal.text);
    });
    // A cache left out is null (the caller keeps the old one); one returned goes into the next call.
    const auto arrayOf = [&](const std::string &key) -> ArrayPtr {
        return outputs.has(key) ? outputs.array(key) : nullptr;
    };
    return {arrayOf(channelKey), arrayOf(timeKey), arrayOf(lenKey)};
}

} // namespace DuzezorEduzu
