#include "harkener-speech/Rounding.h"

#include <cmath>

namespace harkener {

namespace {

// std::round rounds halves away from zero; NaN and infinities pass through unchanged.
double roundedAtScale(double value, double scale) {
    return std::round(value * scale) / scale;
}

} // namespace

double roundToMilliseconds(double seconds) {
    return roundedAtScale(seconds, 1000.0);
}

double roundToMilliseconds(float seconds) {
    return roundedAtScale(static_cast<double>(seconds), 1000.0);
}

double roundToFourDecimals(double value) {
    return roundedAtScale(value, 10000.0);
}

double roundToFourDecimals(float value) {
    return roundedAtScale(static_cast<double>(value), 10000.0);
}

} // namespace harkener
