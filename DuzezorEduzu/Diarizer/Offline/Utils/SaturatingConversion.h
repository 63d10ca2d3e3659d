#pragma once
#include <cstdint>

namespace DuzezorEduzu::SaturatingConversion {

// Whole numbers from doubles that may be out of range or not numbers: NaN gives 0 and values
// beyond the 64-bit range give its ends, so no conversion is undefined.
int64_t truncatedInt64(double value);
int64_t roundedInt64(double value); // halves away from zero
int64_t ceiledInt64(double value);

} // namespace DuzezorEduzu::SaturatingConversion
