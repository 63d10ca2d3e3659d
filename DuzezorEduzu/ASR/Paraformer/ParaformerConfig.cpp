#include "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"

namespace DuzezorEduzu::ParaformerConfig {

int pickEncoderBucket(int64_t forFrames) {
    for (const int bucket : encoderBuckets)
        if (bucket >= forFrames)
            return bucket;
    return encoderBuckets.back();
}

} // namespace DuzezorEduzu::ParaformerConfig
