#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu::HungarianAssignment {

// The solver's infinity, 2^61 - 1: costs must stay far below it.
inline constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;

// Minimum-cost perfect matching of an n x n row-major cost matrix: the column of every row.
// Among equal choices the lowest-numbered column wins.
std::vector<int> solve(const std::vector<std::int64_t> &costSquare, int n);

// Maximum-score matching of a rectangular score matrix (rows of equal length): the column of every
// row, or -1 for a row left without one. NaN and infinite scores rank below every finite score;
// scores are compared at a resolution of 1e-6.
std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>> &scores);

} // namespace DuzezorEduzu::HungarianAssignment
