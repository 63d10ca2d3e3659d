#include "DuzezorEduzu/Shared/Audio/SpanAudioSampleSource.h"

#include <cstring>

namespace DuzezorEduzu {

void SpanAudioSampleSource::copySamples(float *destination, int64_t offset, int64_t count) const {
    const CopyRange range = copyRange(sampleCount(), offset, count);
    if (range.count > 0)
        std::memcpy(destination, samples_.data() + range.offset,
                    static_cast<size_t>(range.count) * sizeof(float));
}

} // namespace DuzezorEduzu
