#include "DuzezorEduzu/Diarizer/Offline/Utils/SaturatingConversion.h"

#include <cmath>

namespace DuzezorEduzu::SaturatingConversion {

namespace {

// 2^63 is exactly representable; every double below it converts safely.
constexpr double saturatingInt64Limit = 9223372036854775808.0;

} // namespace

int64_t truncatedInt64(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= saturatingInt64Limit)
        return INT64_MAX;
    if (value < -saturatingInt64Limit)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

int64_t roundedInt64(double value) {
    return truncatedInt64(std::round(value));
}

int64_t ceiledInt64(double value) {
    return truncatedInt64(std::ceil(value));
}

} // namespace DuzezorEduzu::SaturatingConversion
