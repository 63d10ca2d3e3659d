#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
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

} // namespace
