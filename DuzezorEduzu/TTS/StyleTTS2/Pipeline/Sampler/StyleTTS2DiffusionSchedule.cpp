#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    // One step would divide by N - 1 = 0.
    if (numSteps < 2)
        throw std::invalid_argument("karrasSigmas needs at least 2 steps, got " + std::to_string(numSteps));
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i < numSteps; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas.push_back(std::pow(a + t * (b - a), rho));
    }
    sigmas.push_back(0.0);
    return sigmas;
}

} // namespace DuzezorEduzu::StyleTTS2DiffusionSchedule
