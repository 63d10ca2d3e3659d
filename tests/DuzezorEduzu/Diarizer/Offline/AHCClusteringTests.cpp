#include "DuzezorEduzu/Diarizer/Offline/Clustering/AHCClustering.h"
#include "DuzezorEduzu/FastClusterWrapper/FastClusterWrapper.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

namespace {

using DuzezorEduzu::AHCClustering;
using AHCRows = std::vector<std::vector<double>>;

AHCClustering makeAHC() {
    return AHCClustering{DuzezorEduzu::AppLogger("OfflineAHC")};
}

TEST(AHCClusteringTest, CutCases) {
    const double r = std::sqrt(0.5);
    struct Case {
        const char *name;
        AHCRows rows;
        double threshold;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, 0.5, {}},
        {"one row", {{1, 2}}, 0.5, {0}},
        {"rows of length 0", {{}, {}, {}}, 0.5, {0, 0, 0}},
        {"identical rows at 0", {{0.3, 0.4}, {0.3, 0.4}}, 0, {0, 0}},
        {"same direction, other length", {{3, 4}, {6, 8}}, 0, {0, 0}},
        {"orthogonal at 1.4", {{1, 0}, {0, 1}}, 1.4, {0, 1}},
        {"orthogonal at 1.5", {{1, 0}, {0, 1}}, 1.5, {0, 0}},
        {"zero row is 1 from unit rows: below", {{0, 0}, {1, 0}}, 0.99, {0, 1}},
        {"zero row is 1 from unit rows: at", {{0, 0}, {1, 0}}, 1.0, {0, 0}},
        // AHCRows 1 and 2 merge first; row 0 still gets label 0.
        {"first appearance, split", {{1, 0}, {r, r}, {0.6, 0.8}}, 0.5, {0, 1, 1}},
        {"first appearance, joined", {{1, 0}, {r, r}, {0.6, 0.8}}, 1.0, {0, 0, 0}},
        // Finite rows whose squares leave the double range keep their direction rather than turning into
        // zero rows (which would sit together, away from every unit row).
        {"squares past the double range",
         {{1e200, 0}, {1e200, 1e190}, {0, 1e200}, {1, 0}},
         0.5,
         {0, 0, 1, 0}},
        {"squares below the double range",
         {{1e-200, 0}, {1e-200, 1e-210}, {0, 1e-200}, {1, 0}},
         0.5,
         {0, 0, 1, 0}},
    };
    const AHCClustering ahc = makeAHC();
    for (const auto &c : cases)
        EXPECT_EQ(ahc.cluster(c.rows, c.threshold), c.expected) << c.name;
}

TEST(AHCClusteringTest, ThresholdsOutsideTheRangeAreClampedWithAWarning) {
    test_support::LogCapture log("OfflineAHC");
    const AHCClustering ahc = makeAHC();
    const AHCRows opposite = {{1, 0}, {-1, 0}, {0.6, 0.8}};

    EXPECT_EQ(ahc.cluster(opposite, std::numeric_limits<double>::quiet_NaN()), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(log.has("Clustering threshold is NaN; disabling AHC merging"));

    EXPECT_EQ(ahc.cluster(opposite, 5.0), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(log.has("Clustering threshold 5.0 outside [0, 2]; clamping"));

    EXPECT_EQ(ahc.cluster({{1, 0}, {2, 0}, {0, 1}}, -1.0), (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(log.has("Clustering threshold -1.0 outside [0, 2]; clamping"));

    log.clear();
    ahc.cluster(opposite, 2.0);
    ahc.cluster(opposite, 0.0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(AHCClusteringTest, NaNRowGivesOneClusterPerRowAndAnErrorLine) {
    test_support::LogCapture log("OfflineAHC");
    const AHCRows rows = {{1, 0}, {1, std::numeric_limits<double>::quiet_NaN()}, {1, 0}};
    EXPECT_EQ(makeAHC().cluster(rows, 2.0), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(log.has("fastcluster failed with status 5"));
}

TEST(CentroidLinkageRoutineTest, StatusesInCheckOrder) {
    const double data[6] = {0, 1, 2, 3, 4, 5};
    double out[8];
    struct Case {
        const char *name;
        const double *data;
        size_t n, d;
        double *out;
        size_t outLength;
        int32_t status;
    };
    const size_t big = size_t{1} << 31;
    const std::vector<Case> cases = {
        {"null data before n = 0", nullptr, 0, 1, out, 8, 1},
        {"null out", data, 3, 2, nullptr, 8, 1},
        {"n = 0 before d = 0", data, 0, 0, out, 0, 0},
        {"d = 0 before sizes", data, big, 0, out, 8, 1},
        {"n too large", data, big, 1, out, 8, 2},
        {"d too large, before the output check", data, 2, big, out, 0, 2},
        {"short output", data, 3, 2, out, 7, 3},
        {"short output before n = 1 is moot", data, 2, 3, out, 3, 3},
        {"exact output", data, 3, 2, out, 8, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.data, c.n, c.d, c.out, c.outLength), c.status)
            << c.name;

    double untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(fastcluster_compute_centroid_linkage(data, 1, 3, untouched, 0), 0);
    EXPECT_TRUE(std::all_of(std::begin(untouched), std::end(untouched), [](double v) { return v == 7; }));

    const double withNaN[3] = {0, std::numeric_limits<double>::quiet_NaN(), 1};
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNaN, 3, 1, out, 8), 5);
}

TEST(CentroidLinkageRoutineTest, EqualDistancesMergeInHeapOrder) {
    // Pairs (0, 3) and (1, 2) are both at distance 1; the heap puts node 2 on top, so (1, 2) merges
    // first even though (0, 3) comes first in pair order.
    const double points[4] = {0, 10, 11, 1};
    double out[12];
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points, 4, 1, out, 12), 0);
    EXPECT_EQ(std::vector<double>(out, out + 12), (std::vector<double>{1, 2, 1, 2, 0, 3, 1, 2, 4, 5, 10, 4}));

    // Evenly spaced points: each step takes the lowest pair the heap offers.
    const double line[4] = {0, 1, 2, 3};
    ASSERT_EQ(fastcluster_compute_centroid_linkage(line, 4, 1, out, 12), 0);
    EXPECT_EQ(std::vector<double>(out, out + 12), (std::vector<double>{0, 1, 1, 2, 2, 3, 1, 2, 4, 5, 2, 4}));
}

// Plain centroid linkage: every step merges the closest pair of active clusters.
std::vector<std::array<double, 4>> plainCentroidLinkage(const AHCRows &rows) {
    const std::size_t n = rows.size();
    AHCRows vectors = rows;
    std::vector<double> members(n, 1);
    std::vector<std::size_t> active(n);
    for (std::size_t i = 0; i < n; ++i)
        active[i] = i;
    std::vector<std::array<double, 4>> steps;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t ba = 0, bb = 0;
        for (std::size_t a = 0; a < active.size(); ++a)
            for (std::size_t b = a + 1; b < active.size(); ++b) {
                double sum = 0;
                for (std::size_t e = 0; e < vectors[active[a]].size(); ++e) {
                    const double diff = vectors[active[a]][e] - vectors[active[b]][e];
                    sum += diff * diff;
                }
                if (sum < best) {
                    best = sum;
                    ba = a;
                    bb = b;
                }
            }
        const std::size_t x = active[ba], y = active[bb];
        std::vector<double> centroid(vectors[x].size());
        for (std::size_t e = 0; e < centroid.size(); ++e)
            centroid[e] =
                (vectors[x][e] * members[x] + vectors[y][e] * members[y]) / (members[x] + members[y]);
        vectors.push_back(centroid);
        members.push_back(members[x] + members[y]);
        steps.push_back({static_cast<double>(std::min(x, y)), static_cast<double>(std::max(x, y)),
                         std::sqrt(best), members.back()});
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(bb));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(ba));
        active.push_back(n + k);
    }
    return steps;
}

// Leaves of the topmost subtrees whose merge height is at most the threshold share a label.
std::vector<int> plainCut(const std::vector<std::array<double, 4>> &steps, std::size_t n, double threshold) {
    std::vector<int> labels(n, -1);
    int next = 0;
    std::function<void(std::size_t, int)> label = [&](std::size_t node, int value) {
        if (node < n) {
            labels[node] = value;
            return;
        }
        label(static_cast<std::size_t>(steps[node - n][0]), value);
        label(static_cast<std::size_t>(steps[node - n][1]), value);
    };
    std::function<void(std::size_t)> visit = [&](std::size_t node) {
        if (node < n || steps[node - n][2] <= threshold) {
            label(node, next++);
            return;
        }
        visit(static_cast<std::size_t>(steps[node - n][1]));
        visit(static_cast<std::size_t>(steps[node - n][0]));
    };
    visit(2 * n - 2);
    std::map<int, int> renumbered;
    for (auto &l : labels)
        l = renumbered.try_emplace(l, static_cast<int>(renumbered.size())).first->second;
    return labels;
}

TEST(AHCClusteringTest, MatchesPlainCentroidLinkageOnRandomData) {
    std::mt19937 generator(2024);
    std::normal_distribution<double> normal(0, 1);
    const AHCClustering ahc = makeAHC();
    for (int trial = 0; trial < 8; ++trial) {
        const std::size_t n = 20 + 15 * static_cast<std::size_t>(trial),
                          d = 2 + static_cast<std::size_t>(trial);
        AHCRows centres(4, std::vector<double>(d));
        for (auto &centre : centres)
            for (auto &v : centre)
                v = 2 * normal(generator);
        AHCRows rows;
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<double> row = centres[i % centres.size()];
            double norm = 0;
            for (auto &v : row) {
                v += 0.7 * normal(generator);
                norm += v * v;
            }
            for (auto &v : row)
                v /= std::sqrt(norm);
            rows.push_back(row);
        }

        const auto plain = plainCentroidLinkage(rows);
        std::vector<double> flat;
        for (const auto &row : rows)
            flat.insert(flat.end(), row.begin(), row.end());
        std::vector<double> out(4 * (n - 1));
        ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), n, d, out.data(), out.size()), 0);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            EXPECT_EQ(out[4 * k], plain[k][0]) << "trial " << trial << " step " << k;
            EXPECT_EQ(out[4 * k + 1], plain[k][1]) << "trial " << trial << " step " << k;
            EXPECT_NEAR(out[4 * k + 2], plain[k][2], 1e-9);
            EXPECT_EQ(out[4 * k + 3], plain[k][3]);
        }

        std::vector<double> heights;
        for (const auto &step : plain)
            heights.push_back(step[2]);
        std::sort(heights.begin(), heights.end());
        std::vector<double> thresholds = {0.0, heights.back() + 0.01};
        for (std::size_t k = 0; k + 1 < heights.size(); ++k)
            if (heights[k + 1] - heights[k] > 1e-9 && heights[k + 1] <= 2)
                thresholds.push_back((heights[k] + heights[k + 1]) / 2);
        for (double threshold : thresholds)
            EXPECT_EQ(ahc.cluster(rows, std::min(threshold, 2.0)),
                      plainCut(plain, n, std::min(threshold, 2.0)))
                << "trial " << trial << " threshold " << threshold;
    }
}

} // namespace
