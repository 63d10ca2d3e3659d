#include "DuzezorEduzu/VAD/VadSegment.h"

namespace DuzezorEduzu {

int64_t VadSegment::startSample(int sampleRate) const {
    return static_cast<int64_t>(startTime * static_cast<double>(sampleRate));
}

int64_t VadSegment::endSample(int sampleRate) const {
    return static_cast<int64_t>(endTime * static_cast<double>(sampleRate));
}

} // namespace DuzezorEduzu
