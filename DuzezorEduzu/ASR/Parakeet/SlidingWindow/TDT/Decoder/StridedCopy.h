#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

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

// Elements spanned by n values at increment inc, counted from the lowest one; a span past 64 bits is held
// at the largest count, so a bounds check against it fails instead of wrapping.
inline std::int64_t stridedSpan(std::int64_t n, std::int64_t inc) {
    if (n <= 0)
        return 0;
    const unsigned __int128 magnitude =
        inc < 0 ? static_cast<unsigned __int128>(-(inc + 1)) + 1 : static_cast<unsigned __int128>(inc);
    const unsigned __int128 span = static_cast<unsigned __int128>(n - 1) * magnitude + 1;
    constexpr auto largest = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(span > largest ? largest : span);
}

} // namespace DuzezorEduzu::detail
