#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Zero caches of cache-aware streaming encoders. Stateless; callable from any thread.
class EncoderCacheManager {
public:
    EncoderCacheManager() = delete;

    struct CacheConfig {
        std::vector<std::int64_t> channelShape; // float32
        std::vector<std::int64_t> timeShape;    // float32
        std::vector<std::int64_t> lenShape;     // int32
    };

    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;

    struct Caches {
        ArrayPtr channel;
        ArrayPtr time;
        ArrayPtr len;
    };

    // A new array of the shape and type, every element 0. The runtime's allocation error passes through.
    static ArrayPtr createZeroArray(const std::vector<std::int64_t> &shape,
                                    platform::coreml::MLMultiArrayDataType dataType);

    // Channel, time and length caches, made in that order; all or none.
    static Caches createInitialCaches(const CacheConfig &config);

    // The three named features of a prediction result that are arrays; null for the others. Never copies.
    // A returned cache holding NaN or an infinity is ASRError::processingFailed naming it.
    static Caches extractCachesFromOutput(const platform::coreml::MLFeatureProvider &output,
                                          const std::string &channelKey, const std::string &timeKey,
                                          const std::string &lenKey);
};

} // namespace DuzezorEduzu
