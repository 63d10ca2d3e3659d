#include "DuzezorEduzu/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"

#include "DuzezorEduzu/Diarizer/HungarianAssignment.h"

#include <map>

namespace DuzezorEduzu::ConstrainedClusterAssignment {

std::vector<int> assign(const std::vector<std::vector<double>> &scores,
                        const std::vector<int> &chunkIndices) {
    std::vector<int> result(scores.size(), -2);
    std::map<int, std::vector<std::size_t>> rowsByChunk;
    for (std::size_t row = 0; row < scores.size() && row < chunkIndices.size(); ++row)
        rowsByChunk[chunkIndices[row]].push_back(row);
    for (const auto &[chunk, rows] : rowsByChunk) {
        std::vector<std::vector<double>> chunkScores;
        chunkScores.reserve(rows.size());
        for (std::size_t row : rows)
            chunkScores.push_back(scores[row]);
        const std::vector<int> chosen = HungarianAssignment::maxScoreAssignment(chunkScores);
        for (std::size_t k = 0; k < rows.size(); ++k)
            result[rows[k]] = chosen[k] < 0 ? -2 : chosen[k];
    }
    return result;
}

} // namespace DuzezorEduzu::ConstrainedClusterAssignment
