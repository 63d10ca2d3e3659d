#pragma once
#include <cstdint>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SpeakerCacheScoring.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

// The frame geometry of a streaming diarizer with a FIFO and a speaker cache (Sortformer, Nemotron-3),
// in model frames, as its settable configuration gives it.
struct SpeakerCacheGeometry {
    std::int64_t numSpeakers = 0;
    std::int64_t embeddingDims = 0;
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheUpdatePeriod = 0;
    std::int64_t spkcacheSilFramesPerSpk = 0;
    std::int64_t maxIndex = 0;

    // Refuses, through `check`, a length the streaming state, the FIFO and the cache update cannot
    // work with (a chunk of no frames, a negative length, candidates whose index would reach the
    // "no frame" sentinel, storage past 1 GiB), and a scoring value that is not a finite number.
    void check(const platform::sys::NumberCheck &check, const SpeakerCacheScoring &scoring) const;
};

} // namespace DuzezorEduzu
