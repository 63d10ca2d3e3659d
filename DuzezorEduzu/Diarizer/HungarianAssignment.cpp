#include "DuzezorEduzu/Diarizer/HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::HungarianAssignment {

namespace {

// Rounds half away from zero, clamped so that the potentials of a size x size problem stay far below
// the infinity; converting an out-of-range double would be undefined.
std::int64_t hungarianRoundedCost(double value, std::size_t size) {
    const double limit = static_cast<double>(infinity / 4 / static_cast<std::int64_t>(size));
    const double rounded = std::round(value);
    return static_cast<std::int64_t>(std::clamp(rounded, -limit, limit));
}

// A cell of a row shorter than the first reads as missing (NaN) instead of past the row's end.
double hungarianScoreAt(const std::vector<std::vector<double>> &scores, std::size_t r, std::size_t c) {
    return c < scores[r].size() ? scores[r][c] : std::numeric_limits<double>::quiet_NaN();
}

// The shortest-augmenting-path method over rows 1..rows of a rows x columns cost matrix (rows <=
// columns), row-major with `columns` values per row. Row by row it is exactly the square method: a
// square problem padded with rows of zero cost gives its real rows the same columns, because a zero
// row never moves a potential (a free column always costs it 0) and takes a free column straight
// from its own start, so padding rows need not be solved, nor stored.
std::vector<int> hungarianSolveRows(const std::vector<std::int64_t> &cost, int rows, int columns) {
    if (rows <= 0)
        return {};
    const auto size = static_cast<std::size_t>(columns) + 1;
    std::vector<std::int64_t> u(static_cast<std::size_t>(rows) + 1, 0), v(size, 0), minv(size);
    std::vector<int> p(size, 0), way(size, 0);
    std::vector<char> used(size);
    for (int i = 1; i <= rows; ++i) {
        p[0] = i;
        int j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const int i0 = p[j0];
            std::int64_t delta = infinity;
            int j1 = 0;
            const std::int64_t *row = cost.data() + static_cast<std::size_t>(i0 - 1) * columns;
            for (int j = 1; j <= columns; ++j) {
                if (used[j])
                    continue;
                const std::int64_t reduced = row[j - 1] - u[i0] - v[j];
                if (reduced < minv[j]) {
                    minv[j] = reduced;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (int j = 0; j <= columns; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const int j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int> result(static_cast<std::size_t>(rows), -1);
    for (int j = 1; j <= columns; ++j)
        if (p[j] != 0)
            result[p[j] - 1] = j - 1;
    return result;
}

} // namespace

std::vector<int> solve(const std::vector<std::int64_t> &costSquare, int n) {
    // The matrix must hold n x n costs: a larger n would read past it.
    if (n > 0 && static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n) > costSquare.size())
        throw std::invalid_argument("HungarianAssignment.solve: n is " + std::to_string(n) +
                                    "; the matrix holds " + std::to_string(costSquare.size()) + " costs");
    return hungarianSolveRows(costSquare, n, n);
}

std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>> &scores) {
    const std::size_t rows = scores.size();
    if (rows == 0)
        return {};
    const std::size_t columns = scores[0].size();
    if (columns == 0)
        return std::vector<int>(rows, -1);

    bool anyFinite = false;
    double best = 0, lowest = 0;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const double score = hungarianScoreAt(scores, r, c);
            if (std::isfinite(score)) {
                best = anyFinite ? std::max(best, score) : score;
                lowest = anyFinite ? std::min(lowest, score) : score;
                anyFinite = true;
            }
        }
    const double fill = anyFinite ? lowest - 1 : -1;

    // The square problem of side max(rows, columns), zero-cost padding included. With no more rows
    // than columns its padding rows change nothing, so only the real rows are stored and solved: a
    // chunk's few local speakers against many clusters stays a small problem.
    const std::size_t size = std::max(rows, columns);
    const std::size_t stored = rows <= columns ? rows : size;
    std::vector<std::int64_t> cost(stored * size, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const double score =
                std::isfinite(hungarianScoreAt(scores, r, c)) ? hungarianScoreAt(scores, r, c) : fill;
            cost[r * size + c] = hungarianRoundedCost((best - score) * 1'000'000, size);
        }
    const std::vector<int> solved =
        hungarianSolveRows(cost, static_cast<int>(stored), static_cast<int>(size));
    std::vector<int> result(rows, -1);
    for (std::size_t r = 0; r < rows; ++r)
        if (solved[r] < static_cast<int>(columns))
            result[r] = solved[r];
    return result;
}

} // namespace DuzezorEduzu::HungarianAssignment
