#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::KMeansClustering;
using KMeansRows = std::vector<std::vector<double>>;

TEST(KMeansSeededRNGTest, DrawsAndShufflesAreReproducible) {
    KMeansClustering::SeededRNG rng(0);
    EXPECT_EQ(rng.next(), 1442695040888963407ull);
    EXPECT_EQ(rng.next(), 1876011003808476466ull);
    EXPECT_EQ(rng.next(), 11166244414315200793ull);

    const std::vector<std::pair<std::uint64_t, std::vector<int>>> shuffles = {
        {0, {0, 1, 3, 2, 4}}, {1, {2, 3, 1, 0, 4}}, {42, {2, 1, 3, 4, 0}}};
    for (const auto &[seed, expected] : shuffles) {
        KMeansClustering::SeededRNG shuffler(seed);
        std::vector<int> values = {0, 1, 2, 3, 4};
        shuffler.shuffle(values);
        EXPECT_EQ(values, expected) << "seed " << seed;
    }

    KMeansClustering::SeededRNG idle(5);
    std::vector<int> one = {9};
    idle.shuffle(one);
    EXPECT_EQ(idle.state, 5u); // no draws below two elements
}

TEST(KMeansSeededRNGTest, BoundedDrawsStayInRangeAndRedrawInTheBiasedZone) {
    KMeansClustering::SeededRNG rng(123);
    for (std::uint64_t bound : {1ull, 2ull, 3ull, 7ull, 1000ull, (1ull << 63) + 1})
        for (int i = 0; i < 100; ++i)
            EXPECT_LT(rng.uniform(bound), bound);
    // With bound 2^63 + 1, every draw whose low product half falls below 2^63 - 1 is redrawn,
    // so about half the draws take more than one step.
    KMeansClustering::SeededRNG counted(1);
    const std::uint64_t before = counted.state;
    int steps = 0;
    for (int i = 0; i < 64; ++i)
        counted.uniform((1ull << 63) + 1);
    for (KMeansClustering::SeededRNG replay(before); replay.state != counted.state; replay.next())
        ++steps;
    EXPECT_GT(steps, 64);
}

KMeansRows kmeansTwoGroups() {
    return {{1, 0.1, 0}, {0.9, 0, 0.1}, {0, 1, 0.1}, {0.1, 0.9, 0}, {1, 0, 0}, {0, 1, 0}};
}

double kmeansTestDistance(const std::vector<double> &a, const std::vector<double> &b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

std::vector<double> kmeansTestUnit(std::vector<double> row) {
    double norm = 0;
    for (double v : row)
        norm += v * v;
    norm = std::sqrt(norm);
    if (norm > 1e-10)
        for (double &v : row)
            v *= 1.0 / norm;
    return row;
}

TEST(KMeansClusteringTest, EdgeCases) {
    const KMeansRows three = {{3, 4}, {0, 2}, {1, 0}};
    struct Case {
        const char *name;
        KMeansRows embeddings;
        int k, maxIterations;
        std::vector<int> clusters;
        KMeansRows centroids;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, 2, 10, {}, {}},
        {"k = 0", three, 0, 10, {0, 0, 0}, {}},
        {"k < 0", three, -1, 10, {0, 0, 0}, {}},
        {"empty rows", {{}, {}}, 1, 10, {0, 0}, {}},
        {"k >= n keeps the rows as given", three, 5, 10, {0, 1, 2}, three},
        {"k = n", three, 3, 10, {0, 1, 2}, three},
        // Seed 0 shuffles four indices to [0, 1, 3, 2].
        {"no iterations", {{2, 0}, {0, 4}, {1, 0}, {0, 0}}, 2, 0, {0, 0, 0, 0}, {{1, 0}, {0, 1}}},
        // The first pass puts everything in cluster 0: stop with the initial centroids.
        {"all in cluster 0 at once", {{1, 0}, {1, 0}, {0.8, 0.6}}, 2, 10, {0, 0, 0}, {{1, 0}, {1, 0}}},
    };
    for (const auto &c : cases) {
        const auto result = KMeansClustering::clusterWithCentroids(c.embeddings, c.k, c.maxIterations, 0);
        EXPECT_EQ(result.clusters, c.clusters) << c.name;
        EXPECT_EQ(result.centroids, c.centroids) << c.name;
    }
}

TEST(KMeansClusteringTest, SeparatesGroupsAndRepeatsForTheSameSeed) {
    const auto first = KMeansClustering::clusterWithCentroids(kmeansTwoGroups(), 2, 100, 7);
    const auto again = KMeansClustering::clusterWithCentroids(kmeansTwoGroups(), 2, 100, 7);
    EXPECT_EQ(first.clusters, again.clusters);
    EXPECT_EQ(first.centroids, again.centroids);
    const auto &c = first.clusters;
    EXPECT_TRUE(c[0] == c[1] && c[1] == c[4] && c[2] == c[3] && c[3] == c[5] && c[0] != c[2]);
    for (const auto &centroid : first.centroids)
        EXPECT_NEAR(std::sqrt(kmeansTestDistance(centroid, {0, 0, 0})), 1.0, 0.05); // means of unit rows
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(kmeansTwoGroups(), 2, 100).clusters,
              KMeansClustering::clusterWithCentroids(kmeansTwoGroups(), 2, 100, 0).clusters);
}

TEST(KMeansClusteringTest, ZeroRowStaysZeroAtDistanceOneFromUnitCentroids) {
    // Seed 0 picks rows 0 and 1 of four as initial centroids; with no iterations they come back as is.
    const auto result = KMeansClustering::clusterWithCentroids({{0, 0}, {0, 5}, {4, 0}, {3, 3}}, 2, 0, 0);
    EXPECT_EQ(result.centroids, (KMeansRows{{0, 0}, {0, 1}}));
    // Equally far (1) from both unit centroids, the zero row takes the lower one.
    const auto tied = KMeansClustering::clusterWithCentroids({{0, 1}, {1, 0}, {0, 0}}, 2, 1, 0);
    EXPECT_EQ(tied.clusters, (std::vector<int>{0, 1, 0}));
}

TEST(KMeansClusteringTest, MultipleInitialisationsKeepTheSmallestInertia) {
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0, 0.6);
    KMeansRows rows;
    for (int i = 0; i < 60; ++i)
        rows.push_back({(i % 3 == 0) + noise(generator), (i % 3 == 1) + noise(generator),
                        (i % 3 == 2) + noise(generator), noise(generator)});
    auto inertia = [&](const KMeansClustering::Result &result) {
        double sum = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            sum += kmeansTestDistance(kmeansTestUnit(rows[i]),
                                      result.centroids[static_cast<std::size_t>(result.clusters[i])]);
        return sum;
    };
    const std::uint64_t base = ~std::uint64_t{0} - 2; // seeds wrap past 2^64 - 1
    const auto best = KMeansClustering::clusterWithCentroidsNInit(rows, 4, 100, 6, base);
    std::optional<double> smallest;
    std::optional<KMeansClustering::Result> expected;
    for (int r = 0; r < 6; ++r) {
        const auto run =
            KMeansClustering::clusterWithCentroids(rows, 4, 100, base + static_cast<std::uint64_t>(r));
        if (!smallest || inertia(run) < *smallest) {
            smallest = inertia(run);
            expected = run;
        }
    }
    EXPECT_EQ(best.clusters, expected->clusters);
    EXPECT_EQ(best.centroids, expected->centroids);

    const auto single = KMeansClustering::clusterWithCentroidsNInit(rows, 4, 100, 1, 9);
    const auto direct = KMeansClustering::clusterWithCentroids(rows, 4, 100, 9);
    EXPECT_EQ(single.clusters, direct.clusters);
    EXPECT_EQ(single.centroids, direct.centroids);
    // With k >= n there is nothing to choose between.
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(rows, 60, 100, 10, 0).centroids, rows);
}

// Unit rows at these angles (radians) between a heavy group at angle 0 and one row at angle 1 make
// 2-means move exactly one row across the boundary per iteration, from the top down.
KMeansRows kmeansCreepingRows() {
    const std::vector<double> chain = {
        0.5009, 0.4382, 0.3484, 0.3035, 0.2714, 0.2477, 0.2293, 0.2144, 0.2021, 0.1917, 0.1828, 0.1750,
        0.1681, 0.1620, 0.1565, 0.1515, 0.1470, 0.1428, 0.1390, 0.1355, 0.1322, 0.1292, 0.1263, 0.1237,
        0.1212, 0.1188, 0.1166, 0.1145, 0.1125, 0.1106, 0.1088, 0.1071, 0.1054, 0.1039, 0.1024, 0.1009,
        0.0996, 0.0982, 0.0970, 0.0957, 0.0946, 0.0934, 0.0923, 0.0913, 0.0902, 0.0892, 0.0883, 0.0873,
        0.0864, 0.0856, 0.0847, 0.0839, 0.0831, 0.0823, 0.0815, 0.0808, 0.0801, 0.0794, 0.0787, 0.0780,
        0.0774, 0.0767, 0.0761, 0.0755, 0.0749, 0.0743, 0.0738, 0.0732, 0.0727, 0.0721, 0.0716, 0.0711,
        0.0706, 0.0701, 0.0696, 0.0692, 0.0687, 0.0683, 0.0678, 0.0674, 0.0670, 0.0665, 0.0661, 0.0657,
        0.0653, 0.0649, 0.0645, 0.0642, 0.0638, 0.0634, 0.0631, 0.0627, 0.0624, 0.0620, 0.0617, 0.0613,
        0.0610, 0.0607, 0.0604, 0.0601};
    KMeansRows rows(3000, {1.0, 0.0});
    for (double angle : chain)
        rows.push_back({std::cos(angle), std::sin(angle)});
    rows.push_back({std::cos(1.0), std::sin(1.0)});
    // Seed 0 starts from rows 242 and 316: one of the heavy group, then the row at angle 1.
    std::swap(rows[316], rows.back());
    return rows;
}

TEST(KMeansClusteringTest, SlowConvergenceIsLoggedFromThe82ndIteration) {
    test_support::LogCapture log("KMeansClustering");
    const auto converged = KMeansClustering::clusterWithCentroids(kmeansCreepingRows(), 2, 200, 0);
    EXPECT_EQ(std::count(converged.clusters.begin(), converged.clusters.end(), 1), 101);
    std::vector<std::string> expected;
    for (int iteration = 82; iteration <= 100; ++iteration)
        expected.push_back("K-Means slow convergence at iteration " + std::to_string(iteration));
    EXPECT_EQ(log.lines(), expected);

    log.clear();
    KMeansClustering::clusterWithCentroids(kmeansCreepingRows(), 2, 81, 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
