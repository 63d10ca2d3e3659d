#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSolver.h"

#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace DuzezorEduzu::LuxTtsSolver {

namespace {

const platform::sys::NumberCheck &luxSolverCheck() {
    static const platform::sys::NumberCheck check("LuxTtsSolver");
    return check;
}

// The grid and the frame index are sized by these; a few thousand is already far past any model.
constexpr int luxSolverMostSteps = 1 << 16;
constexpr int luxSolverMostFrames = 1 << 24;

} // namespace

int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed) {
    const auto &check = luxSolverCheck();
    check.atLeast(promptFrames, 0, "promptFrames");
    check.atLeast(promptTokenCount, 1, "promptTokenCount");
    check.atLeast(textTokenCount, 0, "textTokenCount");
    check.positive(speed, "speed");
    const double p = static_cast<double>(promptFrames);
    const double generated =
        std::ceil(p / static_cast<double>(promptTokenCount) * static_cast<double>(textTokenCount) / speed);
    // Compared in double: a tiny speed gives a length no int holds.
    if (!(p + generated <= static_cast<double>(INT_MAX)))
        check.refuse("the features length of promptFrames, promptTokenCount, textTokenCount and speed",
                     platform::sys::numberText(p + generated), "at most " + std::to_string(INT_MAX));
    return promptFrames + static_cast<int>(generated);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    luxSolverCheck().inRange(numSteps, 1, luxSolverMostSteps, "numSteps");
    luxSolverCheck().positive(tShift, "tShift");
    std::vector<double> grid;
    grid.reserve(static_cast<std::size_t>(std::max(numSteps, 0)) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(numSteps);
        grid.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return grid;
}

std::vector<int> tokensIndex(int tokensCount, int featuresLength) {
    luxSolverCheck().atLeast(tokensCount, 1, "tokensCount");
    luxSolverCheck().inRange(featuresLength, 0, luxSolverMostFrames, "featuresLength");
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
    // Times on the solver's grid, from 0 to 1: outside it the step leaves the line it re-anchors on.
    luxSolverCheck().inRange(tCur, 0.0, 1.0, "tCur");
    luxSolverCheck().inRange(tNext, 0.0, 1.0, "tNext");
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
    luxSolverCheck().inRange(tCur, 0.0f, 1.0f, "tCur");
    luxSolverCheck().inRange(tNext, 0.0f, 1.0f, "tNext");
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
