#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSolver.h"

#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu::LuxTtsSolver {

int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed) {
    const double p = static_cast<double>(promptFrames);
    const double generated =
        std::ceil(p / static_cast<double>(promptTokenCount) * static_cast<double>(textTokenCount) / speed);
    return promptFrames + static_cast<int>(generated);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> grid;
    grid.reserve(static_cast<std::size_t>(std::max(numSteps, 0)) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(numSteps);
        grid.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return grid;
}

std::vector<int> tokensIndex(int tokensCount, int featuresLength) {
    const int perToken = featuresLength / tokensCount;
    if (perToken < 1)
        throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<int> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (int token = 0; token < tokensCount; ++token)
        std::fill_n(index.begin() + static_cast<std::ptrdiff_t>(token) * perToken, perToken, token);
    return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                      double tNext, bool isLast) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        if (isLast) {
            out[i] = x1;
            continue;
        }
        const double x0 = x[i] - tCur * v[i];
        out[i] = (1.0 - tNext) * x0 + tNext * x1;
    }
    return out;
}

void anchorEulerUpdate(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast) {
    const float toEnd = 1.0f - tCur;
    const float keepStart = 1.0f - tNext;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float x1 = x[i] + toEnd * v[i];
        if (isLast) {
            x[i] = x1;
            continue;
        }
        const float x0 = x[i] - tCur * v[i];
        x[i] = keepStart * x0 + tNext * x1;
    }
}

} // namespace DuzezorEduzu::LuxTtsSolver
