#pragma once

#include <cstdint>
#include <cstring>

namespace DuzezorEduzu::detail {

// Single-precision strided copy with BLAS scopy semantics: a negative increment walks its vector from
// the far end, so `x` and `y` always point at the lowest address touched.
inline void stridedCopy(std::int64_t n, const float *x, std::int64_t incx, float *y, std::int64_t incy) {
    if (n <= 0) {
        return;
    }
    if (incx == 1 && incy == 1) {
        if (x != y) {
            std::memmove(y, x, static_cast<std::size_t>(n) * sizeof(float));
        }
        return;
    }
    std::int64_t ix = incx < 0 ? (1 - n) * incx : 0;
    std::int64_t iy = incy < 0 ? (1 - n) * incy : 0;
    for (std::int64_t i = 0; i < n; ++i, ix += incx, iy += incy) {
        y[iy] = x[ix];
    }
}

// Elements spanned by n values at increment inc, counted from the lowest one.
inline std::int64_t stridedSpan(std::int64_t n, std::int64_t inc) {
    const std::int64_t magnitude = inc < 0 ? -inc : inc;
    return n <= 0 ? 0 : (n - 1) * magnitude + 1;
}

} // namespace DuzezorEduzu::detail
