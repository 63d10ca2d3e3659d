#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace harkener {

// Little-endian signed 16-bit samples divided by 32768, one float per two bytes (a trailing odd
// byte is not a sample).
std::vector<float> pcm16ToFloat(std::span<const uint8_t> bytes);
// The same into `samples`, which holds room for bytes.size() / 2 floats.
void pcm16ToFloat(std::span<const uint8_t> bytes, float *samples);

} // namespace harkener
