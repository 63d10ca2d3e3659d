#pragma once
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// Where a keyword, as CTC token ids (-1 for a wildcard position), was spoken in a matrix of per-frame
// log-probabilities: a CTC forward alignment with a free prefix, in 32-bit floats throughout.
namespace CtcDPAlgorithm {

// The most negative finite float: an unreachable state.
inline constexpr float NEG = std::numeric_limits<float>::lowest();

// A table of rows x columns stored in one block.
template <typename T> struct Table {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<T> cells;

    Table() = default;
    Table(std::size_t rowCount, std::size_t columnCount, T initial)
        : rows(rowCount), columns(columnCount), cells(rowCount * columnCount, initial) {}
    T &operator()(std::size_t row, std::size_t column) { return cells[row * columns + column]; }
    const T &operator()(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
};

// T+1 rows (frames consumed) by N+1 columns (keyword positions matched).
struct DPTables {
    Table<float> dp;
    Table<int> backtrack; // start frame of the best path into the cell
    Table<int> lastMatch; // one past the last frame that emitted a keyword position
};

struct Detection {
    float score;
    int startFrame;
    int endFrame;
    bool operator==(const Detection &) const = default;
};

DPTables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const int> keywordTokens,
                     int blankId);

std::size_t nonWildcardCount(std::span<const int> keywordTokens);

// Sorted by start frame (stable); a detection starting at or before the end of the last kept one is
// merged into it: the greater score, the start of the strictly higher-scoring one, the later end.
std::vector<Detection> mergeOverlaps(std::vector<Detection> detections);

// Every occurrence whose length-normalised score reaches minScore, by start frame; overlapping
// occurrences (an end equal to the next start included) merged when mergeOverlap is set.
std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const int> keywordTokens, float minScore,
                                           bool mergeOverlap, int blankId);

} // namespace CtcDPAlgorithm

} // namespace DuzezorEduzu
