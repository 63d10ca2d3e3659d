#pragma once
#include <vector>

namespace DuzezorEduzu::StyleTTS2DiffusionSchedule {

// The Karras noise levels: numSteps values from sigmaMax down to sigmaMin, spaced evenly in
// sigma^(1/rho), then a final 0. Throws std::invalid_argument for fewer than 2 steps.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

} // namespace DuzezorEduzu::StyleTTS2DiffusionSchedule
