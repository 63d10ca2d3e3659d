#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzOutput.h"

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

DedA1RavuzOutput::DedA1RavuzOutput(const std::vector<float> &allLogits,
                                   const std::vector<float> &allRawProbabilities, int optionCount) {
    constexpr std::size_t slots = 32;
    if (optionCount < 2 || optionCount > static_cast<int>(slots) || allLogits.size() != slots ||
        allRawProbabilities.size() != slots)
        throw DedA1RavuzError::invalidOutput("Unexpected output size");
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::all_of(allLogits.begin(), allLogits.end(), finite) ||
        !std::all_of(allRawProbabilities.begin(), allRawProbabilities.end(), finite))
        throw DedA1RavuzError::invalidOutput("Model outputs contain a nonfinite value");
    if (!std::all_of(allRawProbabilities.begin(), allRawProbabilities.end(),
                     [](float p) { return p >= 0.0f && p <= 1.0f; }))
        throw DedA1RavuzError::invalidOutput("Probabilities must be between zero and one");
    const auto live = static_cast<std::ptrdiff_t>(optionCount);
    // Negative zero compares equal to zero.
    if (!std::all_of(allRawProbabilities.begin() + live, allRawProbabilities.end(),
                     [](float p) { return p == 0.0f; }))
        throw DedA1RavuzError::invalidOutput("Padded options received probability mass in `probabilities`");

    logits.assign(allLogits.begin(), allLogits.begin() + live);
    rawProbabilities.assign(allRawProbabilities.begin(), allRawProbabilities.begin() + live);
    if (logits.empty())
        throw DedA1RavuzError::invalidOutput("No live logits");
    const double maximum = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exponentials;
    exponentials.reserve(logits.size());
    double sum = 0.0;
    for (float logit : logits) {
        exponentials.push_back(std::exp(static_cast<double>(logit) - maximum));
        sum += exponentials.back();
    }
    probabilities.reserve(logits.size());
    for (double e : exponentials)
        probabilities.push_back(static_cast<float>(e / sum));
    // The first maximum wins ties.
    selectedIndex = static_cast<int>(std::max_element(probabilities.begin(), probabilities.end()) -
                                     probabilities.begin());
}

} // namespace DuzezorEduzu
