#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxOutput.h"

#include <set>

namespace DuzezorEduzu {

int VBxOutput::activeClusterCount() const {
    if (pi.empty())
        return numClusters;
    int count = 0;
    for (double prior : pi)
        if (prior > activeClusterEpsilon)
            ++count;
    return count;
}

int VBxOutput::assignedClusterCount() const {
    std::set<std::size_t> assigned;
    for (const auto &row : gamma) {
        if (row.empty())
            continue;
        std::size_t best = 0;
        for (std::size_t s = 1; s < row.size(); ++s)
            if (row[s] > row[best])
                best = s;
        assigned.insert(best);
    }
    return assigned.empty() ? activeClusterCount() : static_cast<int>(assigned.size());
}

} // namespace DuzezorEduzu
