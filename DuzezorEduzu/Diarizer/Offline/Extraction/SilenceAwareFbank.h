#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace DuzezorEduzu::SilenceAwareFbank {

// Filter-bank frame f covers samples f·160 up to f·160 + 400 (cut at the end); it is silent when
// none of them differs from exactly 0. Frames past the end are silent.
std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount);

} // namespace DuzezorEduzu::SilenceAwareFbank
