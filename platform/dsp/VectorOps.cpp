#include "platform/dsp/VectorOps.h"

#include "platform/dsp/VectorLevel.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace platform::dsp {

// The element loops at three widths: four lanes (any CPU; plain SSE2 on x86-64), eight with AVX2
// and sixteen with AVX-512, chosen at run time. Each width also defines interleaveLow/High, the
// lanes of two vectors taken in turn from their low or high halves, and evenLanes, every other
// value of a row.
namespace vector_ops_generic {
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline Floats sqrtOf(Floats v) {
    for (int l = 0; l < kLanes; ++l)
        v[l] = std::sqrt(v[l]);
    return v;
}
inline void splitParts(const float *p, Floats &re, Floats &im) {
    for (int l = 0; l < kLanes; ++l) {
        re[l] = p[2 * l];
        im[l] = p[2 * l + 1];
    }
}
// Lanes 0, 1, ... of a and b taken in turn (the low halves), or their high halves.
inline Floats interleaveLow(Floats a, Floats b) {
    return Floats{a[0], b[0], a[1], b[1]};
}
inline Floats interleaveHigh(Floats a, Floats b) {
    return Floats{a[2], b[2], a[3], b[3]};
}
// Values p[0], p[2], ..., p[2 * (kLanes - 1)], read from no further than the last of them.
inline Floats evenLanes(const float *p) {
    Floats v;
    for (int l = 0; l < kLanes; ++l)
        v[l] = p[2 * l];
    return v;
}
#include "platform/dsp/VectorOpsLanes.inc"
} // namespace vector_ops_generic

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace vector_ops_avx2 {
typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));
constexpr int kLanes = 8;
inline Floats sqrtOf(Floats v) {
    return (Floats)_mm256_sqrt_ps((__m256)v);
}
inline void splitParts(const float *p, Floats &re, Floats &im) {
    Floats low, high;
    std::memcpy(&low, p, sizeof(low));
    std::memcpy(&high, p + kLanes, sizeof(high));
    re = __builtin_shuffle(low, high, Ints{0, 2, 4, 6, 8, 10, 12, 14});
    im = __builtin_shuffle(low, high, Ints{1, 3, 5, 7, 9, 11, 13, 15});
}
inline Floats interleaveLow(Floats a, Floats b) {
    return __builtin_shuffle(a, b, Ints{0, 8, 1, 9, 2, 10, 3, 11});
}
inline Floats interleaveHigh(Floats a, Floats b) {
    return __builtin_shuffle(a, b, Ints{4, 12, 5, 13, 6, 14, 7, 15});
}
// The same from two loads: the second starts one before the upper half's first value, which then
// sit at odd positions.
inline Floats evenLanes(const float *p) {
    Floats low, high;
    std::memcpy(&low, p, sizeof(low));
    std::memcpy(&high, p + kLanes - 1, sizeof(high));
    return __builtin_shuffle(low, high, Ints{0, 2, 4, 6, 9, 11, 13, 15});
}
#include "platform/dsp/VectorOpsLanes.inc"
} // namespace vector_ops_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512bw,avx512vl")
namespace vector_ops_avx512 {
typedef float Floats __attribute__((vector_size(64)));
typedef int32_t Ints __attribute__((vector_size(64)));
constexpr int kLanes = 16;
// The masked form with every lane set: the plain one starts from an undefined vector, which GCC 12
// warns about.
inline Floats sqrtOf(Floats v) {
    return (Floats)_mm512_mask_sqrt_ps((__m512)v, 0xffff, (__m512)v);
}
inline void splitParts(const float *p, Floats &re, Floats &im) {
    Floats low, high;
    std::memcpy(&low, p, sizeof(low));
    std::memcpy(&high, p + kLanes, sizeof(high));
    re = __builtin_shuffle(low, high, Ints{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
    im = __builtin_shuffle(low, high, Ints{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31});
}
inline Floats interleaveLow(Floats a, Floats b) {
    return __builtin_shuffle(a, b, Ints{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
}
inline Floats interleaveHigh(Floats a, Floats b) {
    return __builtin_shuffle(a, b, Ints{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
}
inline Floats evenLanes(const float *p) {
    Floats low, high;
    std::memcpy(&low, p, sizeof(low));
    std::memcpy(&high, p + kLanes - 1, sizeof(high));
    return __builtin_shuffle(low, high, Ints{0, 2, 4, 6, 8, 10, 12, 14, 17, 19, 21, 23, 25, 27, 29, 31});
}
#include "platform/dsp/VectorOpsLanes.inc"
} // namespace vector_ops_avx512
#pragma GCC pop_options
#else
// Without the wide paths the CPU check never picks them; the generic code stands in.
namespace vector_ops_avx2 = vector_ops_generic;
namespace vector_ops_avx512 = vector_ops_generic;
#endif

void multiply(const float *a, const float *b, float *out, std::size_t n) {
    atWidth(vector_ops_generic::multiplyLanes, vector_ops_avx2::multiplyLanes,
            vector_ops_avx512::multiplyLanes, a, b, out, n);
}

float dotProduct(const float *a, const float *b, std::size_t n) {
    return atWidth(vector_ops_generic::dotProductLanes, vector_ops_avx2::dotProductLanes,
                   vector_ops_avx512::dotProductLanes, a, b, n);
}

float sumOfSquares(const float *a, std::size_t n) {
    return dotProduct(a, a, n);
}

double sumOfSquaresInDouble(const float *a, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<double>(a[i]) * a[i];
    return sum;
}

float rootMeanSquare(const float *a, std::size_t n) {
    if (n == 0)
        return 0.0f;
    return std::sqrt(sumOfSquares(a, n) / static_cast<float>(n));
}

void squaredMagnitudes(const std::complex<float> *in, float *out, std::size_t n) {
    atWidth(vector_ops_generic::squaredMagnitudesLanes, vector_ops_avx2::squaredMagnitudesLanes,
            vector_ops_avx512::squaredMagnitudesLanes, in, out, n);
}

void magnitudes(const std::complex<float> *in, float *out, std::size_t n) {
    atWidth(vector_ops_generic::magnitudesLanes, vector_ops_avx2::magnitudesLanes,
            vector_ops_avx512::magnitudesLanes, in, out, n);
}

void squareRoot(const float *in, float *out, std::size_t n) {
    atWidth(vector_ops_generic::squareRootLanes, vector_ops_avx2::squareRootLanes,
            vector_ops_avx512::squareRootLanes, in, out, n);
}

void bandedProduct(const float *weights, std::size_t rowStride, const int *begin, const int *end,
                   std::size_t bands, const float *values, std::size_t columns, float *out) {
    atWidth(vector_ops_generic::bandedProductLanes, vector_ops_avx2::bandedProductLanes,
            vector_ops_avx512::bandedProductLanes, weights, rowStride, begin, end, bands, values, columns,
            out);
}

void transpose(const float *in, std::size_t inStride, std::size_t rows, std::size_t columns, float *out,
               std::size_t outStride) {
    atWidth(vector_ops_generic::transposeLanes, vector_ops_avx2::transposeLanes,
            vector_ops_avx512::transposeLanes, in, inStride, rows, columns, out, outStride);
}

// Same answer as the plain scan "take i when values[i] > values[best]": the largest value that is not
// NaN, at its lowest index, or index 0 when values[0] is NaN. The maximum is found first over
// independent running lanes (max instructions, where the plain scan is one dependent compare per
// value), then its first index, eight values at a time.
std::size_t maxIndex(const float *values, std::size_t n) {
    const float first = values[0];
    if (first != first)
        return 0;
    constexpr std::size_t width = 32;
    float lanes[width];
    for (float &lane : lanes)
        lane = first;
    std::size_t i = 0;
    for (; i + width <= n; i += width)
        for (std::size_t k = 0; k < width; ++k)
            lanes[k] = values[i + k] > lanes[k] ? values[i + k] : lanes[k];
    float best = first;
    for (const float lane : lanes)
        best = lane > best ? lane : best;
    for (; i < n; ++i)
        best = values[i] > best ? values[i] : best;
    std::size_t block = 0;
    for (; block + 8 <= n; block += 8) {
        int hits = 0;
        for (std::size_t k = 0; k < 8; ++k)
            hits |= values[block + k] == best;
        if (hits != 0)
            break;
    }
    for (i = block; i < n; ++i)
        if (values[i] == best)
            return i;
    return 0;
}

namespace {
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise into a float exponent.
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
} // namespace

void convertHalfToFloat(const std::uint16_t *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = halfToFloat(in[i]);
}

void clip(const float *in, float low, float high, float *out, std::size_t n) {
    atWidth(vector_ops_generic::clipLanes, vector_ops_avx2::clipLanes, vector_ops_avx512::clipLanes, in, low,
            high, out, n);
}

void negate(const float *in, float *out, std::size_t n) {
    atWidth(vector_ops_generic::negateLanes, vector_ops_avx2::negateLanes, vector_ops_avx512::negateLanes, in,
            out, n);
}

void subtract(const float *a, const float *b, float *out, std::size_t n) {
    atWidth(vector_ops_generic::subtractLanes, vector_ops_avx2::subtractLanes,
            vector_ops_avx512::subtractLanes, a, b, out, n);
}

void add(const float *a, const float *b, float *out, std::size_t n) {
    atWidth(vector_ops_generic::addLanes, vector_ops_avx2::addLanes, vector_ops_avx512::addLanes, a, b, out, n);
}

void addScalar(const float *in, float scalar, float *out, std::size_t n) {
    atWidth(vector_ops_generic::addScalarLanes, vector_ops_avx2::addScalarLanes,
            vector_ops_avx512::addScalarLanes, in, scalar, out, n);
}

void subtractScalar(const float *in, float scalar, float *out, std::size_t n) {
    atWidth(vector_ops_generic::subtractScalarLanes, vector_ops_avx2::subtractScalarLanes,
            vector_ops_avx512::subtractScalarLanes, in, scalar, out, n);
}

void scaledSum(const float *a, const float *b, float scale, float *out, std::size_t n) {
    atWidth(vector_ops_generic::scaledSumLanes, vector_ops_avx2::scaledSumLanes,
            vector_ops_avx512::scaledSumLanes, a, b, scale, out, n);
}

void standardise(const float *in, float centre, float divisor, float *out, std::size_t n) {
    atWidth(vector_ops_generic::standardiseLanes, vector_ops_avx2::standardiseLanes,
            vector_ops_avx512::standardiseLanes, in, centre, divisor, out, n);
}

void tapSums(const float *const *taps, const float *weights, std::size_t count, std::size_t stride,
             std::size_t rows, std::size_t inRowStride, float *out, std::size_t outRowStride, std::size_t n) {
    atWidth(vector_ops_generic::tapSumsLanes, vector_ops_avx2::tapSumsLanes, vector_ops_avx512::tapSumsLanes,
            taps, weights, count, stride, rows, inRowStride, out, outRowStride, n);
}

void channelTapSums(const float *const *taps, const float *weights, std::size_t count, std::size_t channels,
                    std::size_t stride, std::size_t rows, std::size_t inRowStride, float *out,
                    std::size_t outChannelStride, std::size_t outRowStride, std::size_t n) {
    atWidth(vector_ops_generic::channelTapSumsLanes, vector_ops_avx2::channelTapSumsLanes,
            vector_ops_avx512::channelTapSumsLanes, taps, weights, count, channels, stride, rows, inRowStride, out,
            outChannelStride, outRowStride, n);
}

// libm's logarithm, one value at a time: callers compare their results with it to the last bit.
// (naturalLog and exponential, with libm's bits in vector lanes, live in LibmLanes.cpp.)
void logOnePlus(const float *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::log1p(in[i]);
}

} // namespace platform::dsp
