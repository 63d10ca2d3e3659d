#pragma once
#include <span>
#include <vector>

// The arithmetic of LuxTTS flow matching outside the models. The flow runs from noise at t = 0 to
// features at t = 1 along x_t = (1 - t) x0 + t x1, so the model's velocity is x1 - x0.
namespace DuzezorEduzu::LuxTtsSolver {

// p + ceil(p / a * b / s): the prompt's frames per token set the text's duration. Needs a > 0, s > 0.
int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed);

// numSteps + 1 points from 0 to 1, shifted: t = shift u / ((shift - 1) u + 1).
std::vector<double> timeSteps(int numSteps, double tShift);

// The token each frame is conditioned on: floor(F / T) frames per token in order, the rest on the pad
// slot T. Throws LuxTtsError::degenerateDuration when a token would get no frame. Needs T > 0.
std::vector<int> tokensIndex(int tokensCount, int featuresLength);

// One Euler step re-anchored on the line through the predicted start and end points.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                      double tNext, bool isLast);

// The same step in single precision, in place over the state.
void anchorEulerUpdate(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast);

} // namespace DuzezorEduzu::LuxTtsSolver
