#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Loudness measured over consecutive, complete 20 ms frames, shared by levelling and cutting.
namespace HarkenerCore::FrameEnergy {

// sampleRate / 50: 320 samples at 16 kHz.
int64_t frameLength(int sampleRate);

// The mean of the squared samples of every complete frame, summed in 32-bit float; a shorter rest
// is not measured.
std::vector<float> meanSquares(std::span<const float> samples, int64_t frameLength);

// The value at `index` of the values sorted ascending. NaN sorts after everything, so a damaged
// frame can never break the ordering.
float orderStatistic(std::vector<float> values, std::size_t index);

} // namespace HarkenerCore::FrameEnergy
