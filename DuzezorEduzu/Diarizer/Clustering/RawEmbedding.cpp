#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"

#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <utility>

namespace DuzezorEduzu {

RawEmbedding::RawEmbedding(UUID segmentId, const std::vector<float> &embedding,
                           std::chrono::system_clock::time_point timestamp)
    : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

RawEmbedding RawEmbedding::stored(UUID segmentId, std::vector<float> embedding,
                                  std::chrono::system_clock::time_point timestamp) {
    RawEmbedding raw;
    raw.segmentId_ = segmentId;
    raw.embedding_ = std::move(embedding);
    raw.timestamp_ = timestamp;
    return raw;
}

} // namespace DuzezorEduzu
