#include "DuzezorEduzu/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxClustering.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::OfflineDiarizerConfig;
using DuzezorEduzu::PLDATransform;
using DuzezorEduzu::SpeakerCountConstraints;
using DuzezorEduzu::VBxClustering;
using DuzezorEduzu::VBxOutput;
using VBxRows = std::vector<std::vector<double>>;

VBxClustering vbxWith(std::size_t psiCount, OfflineDiarizerConfig config = {}) {
    return VBxClustering(config, PLDATransform(nullptr, std::vector<double>(psiCount, 1.0)));
}

// Rows around three well-separated 128-dimensional means; labels 0, 1, 2 by group.
VBxRows vbxThreeGroups(std::vector<int> &truth, std::size_t perGroup) {
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0.0, 0.3);
    VBxRows rows;
    for (int group = 0; group < 3; ++group)
        for (std::size_t i = 0; i < perGroup; ++i) {
            std::vector<double> row(128);
            for (std::size_t d = 0; d < 128; ++d)
                row[d] = (d % 3 == static_cast<std::size_t>(group) ? 2.0 : 0.0) + noise(generator);
            rows.push_back(row);
            truth.push_back(group);
        }
    return rows;
}

TEST(VBxClusteringTest, RecoversThreeSpeakersFromANoisyWarmStart) {
    std::vector<int> truth;
    const auto rows = vbxThreeGroups(truth, 20);
    std::vector<int> start = truth;
    // Every fifth row starts in the wrong cluster.
    for (std::size_t t = 0; t < start.size(); t += 5)
        start[t] = (start[t] + 1) % 3;
    const auto output = vbxWith(128).refine(rows, start);
    ASSERT_EQ(output.hardClusters.size(), 1u);
    EXPECT_EQ(output.hardClusters[0], truth);
    EXPECT_EQ(output.numClusters, 3);
    EXPECT_EQ(output.gamma.size(), rows.size());
    for (const auto &row : output.gamma) {
        ASSERT_EQ(row.size(), 3u);
        EXPECT_NEAR(row[0] + row[1] + row[2], 1.0, 1e-9);
    }
    EXPECT_NEAR(output.pi[0] + output.pi[1] + output.pi[2], 1.0, 1e-9);
    EXPECT_EQ(output.activeClusterCount(), 3);
    EXPECT_EQ(output.assignedClusterCount(), 3);
    EXPECT_FALSE(output.elbos.empty());
    EXPECT_LE(output.elbos.size(), 20u);
    EXPECT_TRUE(output.centroids.empty());
    EXPECT_FALSE(output.wasAdjusted);
}

TEST(VBxClusteringTest, SmallAndOddWarmStarts) {
    const auto vbx = vbxWith(2);
    const auto empty = vbx.refine({}, {});
    EXPECT_EQ(empty.numClusters, 0);
    EXPECT_TRUE(empty.gamma.empty() && empty.pi.empty() && empty.hardClusters.empty() && empty.elbos.empty());

    const auto single = vbx.refine({{0.5, -0.5}}, {0});
    EXPECT_EQ(single.gamma, VBxRows({{1.0}}));
    EXPECT_EQ(single.pi, std::vector<double>({1.0}));
    EXPECT_EQ(single.hardClusters, std::vector<std::vector<int>>({{0}}));

    // Label 5 is clamped into the last of two clusters, not renumbered.
    const VBxRows four = {{3, 0}, {3.1, 0}, {0, 3}, {0, 3.1}};
    const auto clamped = vbx.refine(four, {0, 0, 5, 5});
    EXPECT_EQ(clamped.numClusters, 2);
    EXPECT_EQ(clamped.hardClusters[0], std::vector<int>({0, 0, 1, 1}));

    // No labels: one cluster, every row starts uniform.
    const auto uniform = vbx.refine(four, {});
    EXPECT_EQ(uniform.numClusters, 1);
    EXPECT_EQ(uniform.hardClusters[0], std::vector<int>({0, 0, 0, 0}));

    test_support::LogCapture log("OfflineVBx");
    const auto blank = vbx.refine({{}, {}}, {0, 1});
    EXPECT_EQ(blank.numClusters, 0);
    EXPECT_TRUE(log.has("VBx received empty feature vectors"));
}

TEST(VBxClusteringTest, APsiOfTheWrongLengthFallsBackToOnes) {
    std::vector<int> truth;
    const auto rows = vbxThreeGroups(truth, 5);
    test_support::LogCapture log("OfflineVBx");
    const auto mismatched = vbxWith(127).refine(rows, truth);
    EXPECT_TRUE(log.has("PLDA psi dimension (127) mismatches rho dimension (128); falling back to identity"));
    const auto identity = vbxWith(128).refine(rows, truth);
    EXPECT_EQ(mismatched.elbos, identity.elbos);
    EXPECT_EQ(mismatched.gamma, identity.gamma);

    // One variance that is not a number would make every score NaN and every frame uniform.
    for (const double broken : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        std::vector<double> psi(128, 1.0);
        psi[3] = broken;
        const auto refined = VBxClustering({}, PLDATransform(nullptr, psi)).refine(rows, truth);
        EXPECT_TRUE(log.has("PLDA psi holds a value that is not a finite number; falling back to identity"));
        EXPECT_EQ(refined.gamma, identity.gamma);
        EXPECT_EQ(refined.hardClusters, identity.hardClusters);
    }
}

TEST(VBxClusteringTest, IterationCountAndConvergence) {
    std::vector<int> truth;
    const auto rows = vbxThreeGroups(truth, 10);
    struct Case {
        int maxIterations;
        double tolerance;
        std::size_t elbos;
    };
    // One iteration has no convergence test; a huge tolerance stops at the second ELBO whichever
    // way it moved; a tolerance no difference can undercut runs every iteration.
    for (const auto &c : {Case{1, 1e300, 1}, Case{20, 1e300, 2}, Case{7, -1.0, 7}}) {
        OfflineDiarizerConfig config;
        config.maxVBxIterations() = c.maxIterations;
        config.convergenceTolerance() = c.tolerance;
        std::vector<int> start = truth;
        start[0] = 2;
        const auto output = vbxWith(128, config).refine(rows, start);
        EXPECT_EQ(output.elbos.size(), c.elbos) << c.maxIterations << " " << c.tolerance;
    }
}

// A feature or a weight that is no finite number would make every score NaN, every frame uniform and
// all speakers one: the run keeps its warm start instead, and says so.
TEST(VBxClusteringTest, NonFiniteNumbersKeepTheWarmStart) {
    std::vector<int> truth;
    const auto clean = vbxThreeGroups(truth, 5);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *what;
        std::size_t row;
        double feature, fa;
    } cases[] = {
        {"a NaN feature", 7, nan, 0.07},
        {"an infinite feature", 0, inf, 0.07},
        {"a negative infinite feature", 14, -inf, 0.07},
        {"a NaN weight", 0, 0.0, nan},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = clean;
        rows[c.row][3] += c.feature;
        OfflineDiarizerConfig config;
        config.clustering.warmStartFa = c.fa;
        std::vector<int> start = truth;
        start[1] = 2;
        test_support::LogCapture log("OfflineVBx");
        const auto output = vbxWith(128, config).refine(rows, start);
        EXPECT_TRUE(log.has(
            "VBx failed to prepare BLAS arguments: Processing failed: VBx scores are not finite numbers"));
        ASSERT_EQ(output.hardClusters.size(), 1u);
        EXPECT_EQ(output.hardClusters[0], start);
        EXPECT_EQ(output.pi, std::vector<double>(3, 1.0 / 3.0));
        EXPECT_TRUE(output.elbos.empty());
        EXPECT_EQ(output.numClusters, 3);
    }
}

TEST(VBxClusteringTest, ConstraintsReclusterWhenTheCountIsOutOfBounds) {
    const VBxRows embeddings = {{1, 0, 0}, {0.9, 0.1, 0}, {0, 1, 0}, {0.1, 0.9, 0}};
    VBxOutput single;
    single.gamma = {{1}, {1}, {1}, {1}};
    single.pi = {1};
    single.hardClusters = {{0, 0, 0, 0}};
    single.numClusters = 1;
    single.elbos = {-3.0};

    EXPECT_FALSE(VBxClustering::applyConstraints(single, embeddings, std::nullopt).wasAdjusted);

    test_support::LogCapture log("OfflineVBx");
    const auto adjusted =
        VBxClustering::applyConstraints(single, embeddings, SpeakerCountConstraints{2, 2, 2});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 1);
    EXPECT_EQ(adjusted.numClusters, 2);
    ASSERT_EQ(adjusted.hardClusters.size(), 1u);
    const auto &labels = adjusted.hardClusters[0];
    EXPECT_EQ(labels[0], labels[1]);
    EXPECT_EQ(labels[2], labels[3]);
    EXPECT_NE(labels[0], labels[2]);
    EXPECT_EQ(adjusted.centroids.size(), 2u);
    EXPECT_EQ(adjusted.gamma, single.gamma);
    EXPECT_EQ(adjusted.elbos, single.elbos);
    EXPECT_TRUE(log.has("Speaker count 1 outside bounds [2, 2]; re-clustering to 2"));

    const auto within =
        VBxClustering::applyConstraints(single, embeddings, SpeakerCountConstraints{std::nullopt, 1, 3});
    EXPECT_FALSE(within.wasAdjusted);
    EXPECT_EQ(within.hardClusters, single.hardClusters);
}

TEST(VBxOutputTest, ActiveAndAssignedCounts) {
    VBxOutput output;
    output.numClusters = 3;
    EXPECT_EQ(output.activeClusterCount(), 3);   // no priors
    EXPECT_EQ(output.assignedClusterCount(), 3); // no rows
    output.pi = {0.5, 1e-7, 0.5};
    output.gamma = {{0.6, 0.2, 0.2}, {0.4, 0.1, 0.5}, {0.3, 0.3, 0.3}, {}};
    EXPECT_EQ(output.activeClusterCount(), 2);   // 1e-7 is not above the epsilon
    EXPECT_EQ(output.assignedClusterCount(), 2); // columns 0 and 2; a tie goes to the first
}

TEST(SpeakerCountConstraintsTest, ResolveSettlesTheBounds) {
    struct Case {
        int numEmbeddings;
        std::optional<int> numSpeakers, minSpeakers, maxSpeakers;
        std::optional<int> resolvedNum;
        int resolvedMin, resolvedMax;
        bool warns;
    };
    const std::vector<Case> cases = {
        {3, 5, std::nullopt, std::nullopt, 3, 3, 3, false},
        {10, std::nullopt, 4, 2, 2, 2, 2, true},
        {0, std::nullopt, std::nullopt, std::nullopt, 1, 1, 1, false},
        {10, std::nullopt, 2, std::nullopt, std::nullopt, 2, 10, false},
        {10, std::nullopt, std::nullopt, 4, std::nullopt, 1, 4, false},
        {10, 3, 1, 8, 3, 3, 3, false},
    };
    for (const auto &c : cases) {
        test_support::LogCapture log("SpeakerCountConstraints");
        const auto resolved =
            SpeakerCountConstraints::resolve(c.numEmbeddings, c.numSpeakers, c.minSpeakers, c.maxSpeakers);
        EXPECT_EQ(resolved.numSpeakers, c.resolvedNum) << c.numEmbeddings;
        EXPECT_EQ(resolved.minSpeakers, c.resolvedMin) << c.numEmbeddings;
        EXPECT_EQ(resolved.maxSpeakers, c.resolvedMax) << c.numEmbeddings;
        EXPECT_EQ(log.has("minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"), c.warns);
        EXPECT_EQ(log.startingWith("Resolved constraints: numSpeakers=").size(), 1u);
    }
    test_support::LogCapture log("SpeakerCountConstraints");
    SpeakerCountConstraints::resolve(10, std::nullopt, 2, std::nullopt);
    EXPECT_TRUE(log.has("Resolved constraints: numSpeakers=nil, min=2, max=10"));
}

} // namespace
