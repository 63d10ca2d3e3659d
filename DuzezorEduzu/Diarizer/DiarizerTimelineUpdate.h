#pragma once
#include <vector>

#include "DuzezorEduzu/Diarizer/DiarizerChunkResult.h"
#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"

namespace DuzezorEduzu {

// What one timeline call changed: the segments that became final, every tentative segment after
// the call, and the chunk that was applied.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

} // namespace DuzezorEduzu
