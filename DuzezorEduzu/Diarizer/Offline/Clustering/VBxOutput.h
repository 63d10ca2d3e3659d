#pragma once
#include <optional>
#include <vector>

namespace DuzezorEduzu {

// What VBx (and a constrained re-clustering after it) tells the driver about the clusters.
struct VBxOutput {
    std::vector<std::vector<double>> gamma; // one row per frame, one column per cluster
    std::vector<double> pi;                 // cluster priors
    std::vector<std::vector<int>> hardClusters;
    std::vector<std::vector<double>> centroids; // only after a k-means re-clustering
    int numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<int> originalClusterCount;

    static constexpr double activeClusterEpsilon = 1e-7;

    // Clusters whose prior has not collapsed (numClusters when there are no priors).
    int activeClusterCount() const;
    // Distinct row-wise argmax columns of gamma (first maximum wins); activeClusterCount without rows.
    int assignedClusterCount() const;
};

} // namespace DuzezorEduzu
