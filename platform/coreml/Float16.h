#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::coreml {

// IEEE 754 binary16 conversions: round to nearest even, overflow to infinity, subnormals kept.
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t bits);

// Bulk conversions over packed runs.
void floatToHalf(const float *source, uint16_t *destination, std::size_t count);
void halfToFloat(const uint16_t *source, float *destination, std::size_t count);
// The same from halves at any byte alignment, in native byte order (a tensor inside a mapped file).
void unalignedHalvesToFloat(const uint8_t *source, float *destination, std::size_t count);

// Rounds each float to the nearest half-precision value (in place), keeping float storage.
void roundToHalfPrecision(float *values, std::size_t count);
// True when every value already is a half-precision value (NaN counts as one).
bool holdsHalfValues(const float *values, std::size_t count);

} // namespace platform::coreml
