#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"

#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <algorithm>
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

std::vector<RawEmbedding> mergedHistory(const std::vector<RawEmbedding> &first,
                                        const std::vector<RawEmbedding> &second, std::size_t capacity) {
    std::vector<RawEmbedding> merged = first;
    merged.insert(merged.end(), second.begin(), second.end());
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RawEmbedding &a, const RawEmbedding &b) { return a.timestamp() < b.timestamp(); });
    if (merged.size() > capacity)
        merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(capacity));
    return merged;
}

} // namespace DuzezorEduzu
