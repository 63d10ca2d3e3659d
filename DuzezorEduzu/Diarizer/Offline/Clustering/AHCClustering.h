#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <vector>

namespace DuzezorEduzu {

// First guess at which speaker embeddings belong together: unit-length rows, a complete
// centroid-linkage dendrogram, cut at a distance threshold.
struct AHCClustering {
    AppLogger logger;

    // One label per row (rows as long as the first), numbered from 0 in order of first appearance.
    // The threshold is a Euclidean distance between unit vectors, clamped to [0, 2].
    std::vector<int> cluster(const std::vector<std::vector<double>> &embeddingFeatures,
                             double threshold) const;

private:
    std::vector<double> normalizeFeatures(const std::vector<std::vector<double>> &rows,
                                          std::size_t dimension) const;
    double clampDistanceThreshold(double threshold) const;
    static std::vector<int> assignmentsFromDendrogram(const std::vector<double> &linkage, std::size_t count,
                                                      double distanceThreshold);
    static std::vector<int> remapClusterIds(const std::vector<int> &labels);
};

} // namespace DuzezorEduzu
