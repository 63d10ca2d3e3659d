#pragma once
#include <string>
#include <vector>

namespace DuzezorEduzu {

// What one scoring returns; the three float lists hold one entry per option, in the caller's order.
struct DedA1RavuzResult {
    int selectedIndex = 0;
    std::string selectedOption;
    std::vector<float> probabilities; // softmax of the live logits
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

} // namespace DuzezorEduzu
