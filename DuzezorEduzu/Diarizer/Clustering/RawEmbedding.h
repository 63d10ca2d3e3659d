#pragma once
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace DuzezorEduzu {

// One speaker embedding taken from one audio segment.
class RawEmbedding {
public:
    // Stores the L2 normalisation of `embedding`.
    RawEmbedding(UUID segmentId, const std::vector<float> &embedding,
                 std::chrono::system_clock::time_point timestamp);

    // A value exactly as given, for records read back from storage.
    static RawEmbedding stored(UUID segmentId, std::vector<float> embedding,
                               std::chrono::system_clock::time_point timestamp);

    const UUID &segmentId() const { return segmentId_; }
    const std::vector<float> &embedding() const { return embedding_; }
    std::chrono::system_clock::time_point timestamp() const { return timestamp_; }

private:
    RawEmbedding() = default;

    UUID segmentId_;
    std::vector<float> embedding_;
    std::chrono::system_clock::time_point timestamp_;
};

// Two histories as one, oldest first (a stable sort by time, so equal times keep their order), cut to
// the `capacity` newest. A history is kept oldest first everywhere: an addition at capacity drops the
// first entry, which must be the oldest.
std::vector<RawEmbedding> mergedHistory(const std::vector<RawEmbedding> &first,
                                        const std::vector<RawEmbedding> &second, std::size_t capacity);

} // namespace DuzezorEduzu
