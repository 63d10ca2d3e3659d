#include "DuzezorEduzu/Diarizer/HungarianAssignment.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

namespace HungarianAssignment = DuzezorEduzu::HungarianAssignment;
namespace ConstrainedClusterAssignment = DuzezorEduzu::ConstrainedClusterAssignment;
constexpr double kHungarianNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHungarianInf = std::numeric_limits<double>::infinity();

TEST(HungarianAssignmentTest, SolveCases) {
    struct Case {
        std::vector<std::int64_t> cost;
        int n;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{}, 0, {}},
        {{7}, 1, {0}},
        {{4, 1, 2, 3}, 2, {1, 0}},
        {{5, 5, 5, 5}, 2, {0, 1}}, // ties: lowest column first
        {{1, 2, 3, 2, 4, 6, 3, 6, 9}, 3, {2, 1, 0}},
        {{-5, 0, 0, -5}, 2, {0, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HungarianAssignment::solve(c.cost, c.n), c.expected) << "n=" << c.n;
}

TEST(HungarianAssignmentTest, SolveMatchesBruteForceOnRandomMatrices) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> value(0, 20);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + trial % 6;
        std::vector<std::int64_t> cost(static_cast<std::size_t>(n * n));
        for (auto &c : cost)
            c = value(generator);
        const auto solved = HungarianAssignment::solve(cost, n);
        std::vector<int> permutation(static_cast<std::size_t>(n));
        std::iota(permutation.begin(), permutation.end(), 0);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        do {
            std::int64_t total = 0;
            for (int r = 0; r < n; ++r)
                total += cost[static_cast<std::size_t>(r * n + permutation[static_cast<std::size_t>(r)])];
            best = std::min(best, total);
        } while (std::next_permutation(permutation.begin(), permutation.end()));
        std::int64_t total = 0;
        std::vector<int> sorted = solved;
        std::sort(sorted.begin(), sorted.end());
        for (int r = 0; r < n; ++r) {
            total += cost[static_cast<std::size_t>(r * n + solved[static_cast<std::size_t>(r)])];
            EXPECT_EQ(sorted[static_cast<std::size_t>(r)], r);
        }
        EXPECT_EQ(total, best) << "trial " << trial;
    }
}

TEST(HungarianAssignmentTest, MaxScoreAssignmentCases) {
    struct Case {
        std::vector<std::vector<double>> scores;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{}, {}}, {-1, -1}},
        {{{0.9, 0.1}, {0.8, 0.7}}, {0, 1}}, // 1.6 beats 0.9 + 0.1... and 0.9 alone
        {{{0.9, 0.2}, {0.8, 0.3}, {0.1, 0.95}}, {0, -1, 1}},
        {{{0.2, 0.7, 0.1}}, {1}},
        {{{kHungarianNaN, 0.5}}, {1}},
        {{{0.5, kHungarianNaN}}, {0}},
        {{{-kHungarianInf, -3.0}}, {1}},
        {{{kHungarianNaN, kHungarianNaN}}, {0}},
        {{{0.3, 0.3}, {0.3, 0.3}}, {0, 1}},
        {{{1e300, -1e300}, {-1e300, 1e300}}, {0, 1}}, // huge spreads stay defined
        {{{0.9, 0.1}, {0.8}}, {1, 0}},                // a short row's missing cell ranks last
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(cases[i].scores), cases[i].expected)
            << "case " << i;
}

// The square problem with zero-cost padding rows, as the rows x columns scores define it.
std::vector<int> paddedSquareAssignment(const std::vector<std::vector<std::int64_t>> &cost, int columns) {
    const auto size = static_cast<std::size_t>(columns);
    std::vector<std::int64_t> square(size * size, 0);
    for (std::size_t r = 0; r < cost.size(); ++r)
        std::copy(cost[r].begin(), cost[r].end(), square.begin() + static_cast<std::ptrdiff_t>(r * size));
    std::vector<int> solved = HungarianAssignment::solve(square, columns);
    solved.resize(cost.size());
    return solved;
}

TEST(HungarianAssignmentTest, FewerRowsThanColumnsGiveWhatThePaddedSquareGives) {
    // Scores on a coarse grid, so that ties are everywhere and the solver's tie rule decides.
    std::mt19937 generator(11);
    for (int trial = 0; trial < 300; ++trial) {
        const int rows = 1 + static_cast<int>(generator() % 4);
        const int columns = rows + static_cast<int>(generator() % 6);
        std::vector<std::vector<int>> levels(static_cast<std::size_t>(rows));
        int top = 0;
        for (auto &row : levels)
            for (int c = 0; c < columns; ++c) {
                row.push_back(static_cast<int>(generator() % 3));
                top = std::max(top, row.back());
            }
        // Scores are levels of 0.5; costs count from the best score, in millionths.
        std::vector<std::vector<double>> scores;
        std::vector<std::vector<std::int64_t>> cost;
        for (const auto &row : levels) {
            scores.emplace_back();
            cost.emplace_back();
            for (const int level : row) {
                scores.back().push_back(0.5 * level);
                cost.back().push_back((top - level) * 500'000);
            }
        }
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(scores), paddedSquareAssignment(cost, columns))
            << "trial " << trial;
    }
}

TEST(ConstrainedClusterAssignmentTest, AChunkAgainstVeryManyClustersStaysSmall) {
    // Three local speakers and 100,000 clusters: as a square problem that is 1e10 costs.
    constexpr std::size_t clusters = 100'000;
    std::vector<std::vector<double>> scores(3, std::vector<double>(clusters));
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> low(0.0, 0.5);
    for (std::size_t r = 0; r < scores.size(); ++r) {
        for (double &score : scores[r])
            score = low(generator);
        scores[r][r * 1000 + 7] = 1.0;
    }
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {4, 4, 4}), (std::vector<int>{7, 1007, 2007}));
}

TEST(ConstrainedClusterAssignmentTest, ChunksAreAssignedIndependently) {
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.8}, {0.85, 0.1}, {0.9, 0.8}}, {0, 0, 1}),
              (std::vector<int>{1, 0, 0}));

    const auto crowded =
        ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.2}, {0.1, 0.7}}, {3, 3, 3});
    EXPECT_EQ(std::count(crowded.begin(), crowded.end(), -2), 1);
    EXPECT_EQ(crowded, (std::vector<int>{0, -2, 1}));

    // Rows of one chunk need not be adjacent; chunk numbers need not be in order.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.1, 0.9}, {0.9, 0.1}, {0.2, 0.8}}, {5, 2, 5}),
              (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(ConstrainedClusterAssignment::assign({}, {}).empty());
}

} // namespace
