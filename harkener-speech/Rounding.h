#pragma once

// Numbers written into the protocol's events: times in seconds rounded to milliseconds, levels to four
// decimals. Both multiply, round halves away from zero and divide, in 64-bit floats; single-precision
// values are widened first by the float overloads.

namespace harkener {

double roundToMilliseconds(double seconds);
double roundToMilliseconds(float seconds);
double roundToFourDecimals(double value);
double roundToFourDecimals(float value);

} // namespace harkener
