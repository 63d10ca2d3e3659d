#pragma once
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <chrono>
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

} // namespace DuzezorEduzu
