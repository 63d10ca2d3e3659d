#pragma once
#include <vector>

namespace DuzezorEduzu {

// The two model outputs, checked, and the choice taken from a softmax over the live logits alone;
// the model's own probabilities are only validated and reported.
struct DedA1RavuzOutput {
    int selectedIndex = 0;
    std::vector<float> logits;           // the live ones
    std::vector<float> probabilities;    // softmax of the live logits
    std::vector<float> rawProbabilities; // the model's, for the live options

    // Fails with DedA1RavuzError::invalidOutput.
    DedA1RavuzOutput(const std::vector<float> &allLogits, const std::vector<float> &allRawProbabilities,
                     int optionCount);
};

} // namespace DuzezorEduzu
