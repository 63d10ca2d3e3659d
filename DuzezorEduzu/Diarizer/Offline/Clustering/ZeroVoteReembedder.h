#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace DuzezorEduzu::ZeroVoteReembedder {

// A half-open range of global frames [lowerBound, upperBound).
struct FrameRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    friend bool operator==(const FrameRange &, const FrameRange &) = default;
};

// The cluster an embedding is closest to, with its cosine to every centroid in centroid order.
struct Assignment {
    int clusterIndex = 0;
    std::vector<double> cosines;
};

// Stretches of frames that hold one speaker but no cluster evidence (speaker count exactly 1,
// every activation sum exactly 0), at least `minDurationSeconds` long, in order.
// `activationSums` is frame-major with `clusterCount` values per frame.
std::vector<FrameRange> detectRuns(const std::vector<int> &speakerCountPerFrame,
                                   const std::vector<double> &activationSums, std::size_t clusterCount,
                                   double frameDuration, double minDurationSeconds);

// The centroid of largest cosine (the first on ties); none for an empty or non-finite embedding,
// no centroids, a centroid of another length, or a zero vector on either side.
std::optional<Assignment> assignment(const std::vector<double> &embedding,
                                     const std::vector<std::vector<double>> &centroids);

} // namespace DuzezorEduzu::ZeroVoteReembedder
