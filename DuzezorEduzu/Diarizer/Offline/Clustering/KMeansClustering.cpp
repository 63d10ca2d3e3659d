#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

using KMeansRows = std::vector<std::vector<double>>;
using KMeansConstVectorMap = Eigen::Map<const Eigen::VectorXd>;

const AppLogger &kmeansLogger() {
    static const AppLogger logger("KMeansClustering");
    return logger;
}

constexpr double kmeansFarthest = std::numeric_limits<double>::max();

KMeansConstVectorMap kmeansView(const std::vector<double> &row) {
    return KMeansConstVectorMap(row.data(), static_cast<Eigen::Index>(row.size()));
}

double kmeansSquaredDistance(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size())
        return kmeansFarthest;
    return (kmeansView(a) - kmeansView(b)).squaredNorm();
}

KMeansRows kmeansNormalized(const KMeansRows &embeddings) {
    KMeansRows rows = embeddings;
    for (auto &row : rows) {
        Eigen::Map<Eigen::VectorXd> values(row.data(), static_cast<Eigen::Index>(row.size()));
        const double norm = std::sqrt(values.squaredNorm());
        if (norm > 1e-10)
            values *= 1.0 / norm;
    }
    return rows;
}

KMeansRows kmeansInitialCentroids(const KMeansRows &rows, int k, KMeansClustering::SeededRNG &rng) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    rng.shuffle(order);
    KMeansRows centroids;
    for (std::size_t i = 0; i < std::min(static_cast<std::size_t>(k), rows.size()); ++i)
        centroids.push_back(rows[order[i]]);
    return centroids;
}

std::vector<int> kmeansAssign(const KMeansRows &rows, const KMeansRows &centroids) {
    std::vector<int> labels(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double best = kmeansFarthest;
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            const double distance = kmeansSquaredDistance(rows[i], centroids[j]);
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<int>(j);
            }
        }
    }
    return labels;
}

KMeansRows kmeansUpdatedCentroids(const KMeansRows &rows, const std::vector<int> &labels, int k,
                                  std::size_t dimension, KMeansClustering::SeededRNG &rng) {
    std::vector<std::size_t> counts(static_cast<std::size_t>(k), 0);
    Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(dimension), k);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto c = static_cast<std::size_t>(labels[i]);
        ++counts[c];
        const auto length = static_cast<Eigen::Index>(std::min(dimension, rows[i].size()));
        sums.col(static_cast<Eigen::Index>(c)).head(length) += kmeansView(rows[i]).head(length);
    }
    KMeansRows centroids(static_cast<std::size_t>(k));
    for (std::size_t j = 0; j < centroids.size(); ++j) {
        if (counts[j] > 0) {
            centroids[j].resize(dimension);
            Eigen::Map<Eigen::VectorXd>(centroids[j].data(), static_cast<Eigen::Index>(dimension)) =
                sums.col(static_cast<Eigen::Index>(j)) * (1.0 / static_cast<double>(counts[j]));
        } else {
            centroids[j] = rows[static_cast<std::size_t>(rng.uniform(rows.size()))];
        }
    }
    return centroids;
}

} // namespace

std::uint64_t KMeansClustering::SeededRNG::uniform(std::uint64_t bound) {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const KMeansRows &embeddings, int numClusters,
                                                                int maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    const std::size_t n = embeddings.size();
    if (n == 0)
        return {};
    const std::size_t d = embeddings[0].size();
    if (d == 0 || numClusters <= 0)
        return {std::vector<int>(n, 0), {}};
    if (static_cast<std::size_t>(numClusters) >= n) {
        Result all{std::vector<int>(n), embeddings};
        std::iota(all.clusters.begin(), all.clusters.end(), 0);
        return all;
    }

    SeededRNG rng(seed.value_or(0));
    const KMeansRows rows = kmeansNormalized(embeddings);
    KMeansRows centroids = kmeansInitialCentroids(rows, numClusters, rng);
    std::vector<int> previous(n, 0);
    for (int t = 0; t < maxIterations; ++t) {
        std::vector<int> labels = kmeansAssign(rows, centroids);
        // On the first pass the previous labels are all zero, so a run that puts everything in
        // cluster 0 stops here.
        if (labels == previous)
            return {std::move(labels), std::move(centroids)};
        centroids = kmeansUpdatedCentroids(rows, labels, numClusters, d, rng);
        if (t > 80)
            kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(t + 1));
        previous = std::move(labels);
    }
    return {std::move(previous), std::move(centroids)};
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const KMeansRows &embeddings,
                                                                     int numClusters, int maxIterations,
                                                                     int nInit, std::uint64_t baseSeed) {
    // Each run is a whole clustering: a count far past any use would run for hours and give nothing new.
    constexpr int maxRuns = 1000;
    if (nInit > maxRuns)
        throw std::invalid_argument("KMeansClustering: nInit is " + std::to_string(nInit) + "; it must be at most " +
                                    std::to_string(maxRuns));
    if (numClusters >= 0 && static_cast<std::size_t>(numClusters) < embeddings.size() && nInit >= 2) {
        const KMeansRows rows = kmeansNormalized(embeddings);
        std::optional<Result> best;
        double bestInertia = kmeansFarthest;
        for (int r = 0; r < nInit; ++r) {
            Result run = clusterWithCentroids(embeddings, numClusters, maxIterations,
                                              baseSeed + static_cast<std::uint64_t>(r));
            double inertia = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const int label = run.clusters[i];
                if (label >= 0 && static_cast<std::size_t>(label) < run.centroids.size())
                    inertia += kmeansSquaredDistance(rows[i], run.centroids[static_cast<std::size_t>(label)]);
            }
            if (inertia < bestInertia) {
                bestInertia = inertia;
                best = std::move(run);
            }
        }
        if (best)
            return std::move(*best);
    }
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

} // namespace DuzezorEduzu
