#pragma once
#include <vector>

namespace DuzezorEduzu::ConstrainedClusterAssignment {

// Assigns every embedding (score row) a cluster (score column) so that the rows of one chunk never
// share a cluster and their summed score is largest; a row that lost out in a chunk with more rows
// than clusters gets -2. `chunkIndices` holds one chunk number per row.
std::vector<int> assign(const std::vector<std::vector<double>> &scores, const std::vector<int> &chunkIndices);

} // namespace DuzezorEduzu::ConstrainedClusterAssignment
