#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceConfig.h"

namespace DuzezorEduzu::SenseVoiceConfig {

int pickBucket(int64_t forFrames) {
    for (const int bucket : buckets)
        if (bucket >= forFrames)
            return bucket;
    return maxFrames;
}

} // namespace DuzezorEduzu::SenseVoiceConfig
