#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

// Embeddings with known angles between them, and histories with known times.
namespace speaker_test_embeddings {

using SpeakerTestClock = std::chrono::system_clock;

// The unit vector along axis `index`.
inline std::vector<float> speakerAxis(std::size_t index, std::size_t size = 256) {
    std::vector<float> values(size, 0.0f);
    values[index] = 1.0f;
    return values;
}

// A unit vector whose cosine with axis `from` is `cosine`, turned towards axis `towards`.
inline std::vector<float> speakerTowards(std::size_t from, std::size_t towards, float cosine,
                                         std::size_t size = 256) {
    std::vector<float> values(size, 0.0f);
    values[from] = cosine;
    values[towards] = std::sqrt(1.0f - cosine * cosine);
    return values;
}

// `count` entries along axis (first + i) % size, stamped `start` + i seconds.
inline std::vector<DuzezorEduzu::RawEmbedding> speakerHistory(std::size_t count,
                                                              SpeakerTestClock::time_point start,
                                                              std::size_t firstAxis = 0,
                                                              std::size_t size = 256) {
    std::vector<DuzezorEduzu::RawEmbedding> history;
    for (std::size_t i = 0; i < count; ++i)
        history.emplace_back(DuzezorEduzu::UUID::random(), speakerAxis((firstAxis + i) % size, size),
                             start + std::chrono::seconds(static_cast<long>(i)));
    return history;
}

} // namespace speaker_test_embeddings
