#pragma once
#include "DuzezorEduzu/Diarizer/Core/ChunkEmbedding.h"
#include "DuzezorEduzu/Diarizer/Core/PipelineTimings.h"
#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The result of one diarization: labelled spans, optionally one embedding per speaker, the
// per-chunk embeddings the caller asked for, and the stage timings.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

} // namespace DuzezorEduzu
