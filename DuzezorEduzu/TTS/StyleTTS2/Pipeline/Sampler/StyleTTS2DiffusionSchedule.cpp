#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h"

#include "platform/sys/NumberCheck.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    // One step would divide by N - 1 = 0.
    if (numSteps < 2)
        throw std::invalid_argument("karrasSigmas needs at least 2 steps, got " + std::to_string(numSteps));
    // The schedule is sized by the steps, and runs from sigmaMax down to sigmaMin > 0 along a power rho.
    const platform::sys::NumberCheck check("karrasSigmas");
    check.atMost(numSteps, 1 << 16, "numSteps");
    check.positive(sigmaMin, "sigmaMin");
    check.finite(sigmaMax, "sigmaMax");
    if (!(sigmaMax > sigmaMin))
        check.refuse("sigmaMax", platform::sys::numberText(sigmaMax),
                     "above sigmaMin " + platform::sys::numberText(sigmaMin));
    check.positive(rho, "rho");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i < numSteps; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas.push_back(std::pow(a + t * (b - a), rho));
        // Finite ends can still round past the double range on the way back up the power.
        if (!std::isfinite(sigmas.back()))
            check.refuse("the schedule of sigmaMin, sigmaMax and rho", platform::sys::numberText(sigmas.back()),
                         "finite");
    }
    sigmas.push_back(0.0);
    return sigmas;
}

} // namespace DuzezorEduzu::StyleTTS2DiffusionSchedule
