#pragma once

#include <span>

namespace DuzezorEduzu {

/// True when every sample is a finite number.
bool allSamplesFinite(std::span<const float> samples);

} // namespace DuzezorEduzu
