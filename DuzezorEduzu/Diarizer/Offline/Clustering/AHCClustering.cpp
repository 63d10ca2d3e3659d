#include "DuzezorEduzu/Diarizer/Offline/Clustering/AHCClustering.h"

#include "DuzezorEduzu/FastClusterWrapper/FastClusterWrapper.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <Eigen/Core>

#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>

namespace DuzezorEduzu {

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>> &embeddingFeatures,
                                        double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0)
        return {};
    const std::size_t d = embeddingFeatures[0].size();
    if (d == 0)
        return std::vector<int>(n, 0);
    if (n == 1)
        return {0};

    const std::vector<double> features = normalizeFeatures(embeddingFeatures, d);
    std::vector<double> linkage(4 * (n - 1), 0.0);
    const int32_t status =
        fastcluster_compute_centroid_linkage(features.data(), n, d, linkage.data(), linkage.size());
    if (status != 0) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        std::vector<int> separate(n);
        std::iota(separate.begin(), separate.end(), 0);
        return separate;
    }
    return remapClusterIds(assignmentsFromDendrogram(linkage, n, clampDistanceThreshold(threshold)));
}

std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>> &rows,
                                                     std::size_t dimension) const {
    std::vector<double> flat(rows.size() * dimension);
    const auto length = static_cast<Eigen::Index>(dimension);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows shorter than the first are the caller's fault; their missing values read as zero.
        const auto available = static_cast<Eigen::Index>(std::min(dimension, rows[i].size()));
        Eigen::Map<Eigen::VectorXd> target(flat.data() + i * dimension, length);
        target.head(available) = Eigen::Map<const Eigen::VectorXd>(rows[i].data(), available);
        double squares = target.squaredNorm();
        if (!(squares > 0 && std::isfinite(squares))) {
            // Squares past or below the double range: scaled first, a finite row keeps its direction.
            const double largest = target.cwiseAbs().maxCoeff();
            if (largest > 0 && std::isfinite(largest)) {
                target /= largest;
                squares = target.squaredNorm();
            }
        }
        target *= squares > 0 ? 1.0 / std::sqrt(squares) : 0.0;
    }
    return flat;
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2)
        logger.warning("Clustering threshold " + StringUtils::formatDecimal(threshold) +
                       " outside [0, 2]; clamping");
    return std::max(std::min(threshold, 2.0), 0.0);
}

std::vector<int> AHCClustering::assignmentsFromDendrogram(const std::vector<double> &linkage,
                                                          std::size_t count, double distanceThreshold) {
    if (count < 1)
        return {};
    if (count == 1)
        return {0};
    const auto n = static_cast<long long>(count);
    auto formed = [&](long long node) { return static_cast<std::size_t>(node - n); };
    std::vector<int> labels(count, -1);
    int next = 0;

    // Labels every leaf below `root` with `label`.
    auto labelSubtree = [&](long long root, int label) {
        std::vector<long long> pending{root};
        while (!pending.empty()) {
            const long long node = pending.back();
            pending.pop_back();
            if (node < 0)
                continue;
            if (node < n) {
                labels[static_cast<std::size_t>(node)] = label;
                continue;
            }
            pending.push_back(static_cast<long long>(linkage[4 * formed(node)]));
            pending.push_back(static_cast<long long>(linkage[4 * formed(node) + 1]));
        }
    };

    std::vector<long long> stack{2 * n - 2};
    while (!stack.empty()) {
        const long long node = stack.back();
        stack.pop_back();
        if (node < 0)
            continue;
        if (node < n) {
            if (labels[static_cast<std::size_t>(node)] == -1)
                labels[static_cast<std::size_t>(node)] = next++;
            continue;
        }
        const double *row = linkage.data() + 4 * formed(node);
        if (row[2] <= distanceThreshold) {
            labelSubtree(node, next++);
        } else {
            stack.push_back(static_cast<long long>(row[0]));
            stack.push_back(static_cast<long long>(row[1]));
        }
    }
    for (auto &label : labels)
        if (label == -1)
            label = next++;
    return labels;
}

std::vector<int> AHCClustering::remapClusterIds(const std::vector<int> &labels) {
    std::unordered_map<int, int> renumbered;
    std::vector<int> result;
    result.reserve(labels.size());
    for (int label : labels) {
        const auto [it, added] = renumbered.try_emplace(label, static_cast<int>(renumbered.size()));
        result.push_back(it->second);
    }
    return result;
}

} // namespace DuzezorEduzu
