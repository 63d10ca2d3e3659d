#include "platform/coreml/mil/VectorMath.h"

#include "platform/coreml/VectorLevel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

namespace platform::coreml::mil {

// The same code at three widths: four lanes of plain SSE2 (any x86-64, and the generic path), eight
// with AVX2 and sixteen with AVX-512, each chosen at run time by what the CPU has.
namespace vector_math_generic {
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
constexpr int kLanes = 4;
// SSE2 has no fused multiply-add: two roundings, as the scalar reference computes.
template <typename F> inline F mulAdd(F a, F b, F c) {
    return a * b + c;
}
// x below lo becomes lo, above hi becomes hi; NaN compares false and passes through.
inline Floats atLeast(Floats x, Floats lo) {
    return x < lo ? lo : x;
}
inline Floats atMost(Floats x, Floats hi) {
    return x > hi ? hi : x;
}
// min(|x|, hi); NaN passed through (the AVX-512 form may give hi instead).
inline Floats magnitudeAtMost(Floats x, Floats hi) {
    Ints bits;
    std::memcpy(&bits, &x, sizeof(Floats));
    bits &= INT32_MAX;
    std::memcpy(&x, &bits, sizeof(Floats));
    return atMost(x, hi);
}
// p * 2^n for n in [-159, 128], given both as an integer and as a float e with floor(e) = n, as two
// halves that each stay normal floats, so a result that ends subnormal or overflows is rounded once.
inline Floats timesTwoTo(Floats p, Floats /*e*/, Ints n) {
    const Ints n1 = n >> 1, n2 = n - n1;
    const Ints bits1 = (n1 + 127) << 23, bits2 = (n2 + 127) << 23;
    Floats s1, s2;
    std::memcpy(&s1, &bits1, sizeof(Floats));
    std::memcpy(&s2, &bits2, sizeof(Floats));
    return p * s1 * s2;
}
// The first `count` (0 < count < kLanes) values at p, `pad` in the other lanes, and back.
inline Floats loadPartial(const float *p, int64_t count, float pad) {
    Floats x = Floats{} + pad;
    for (int64_t l = 0; l < count; ++l)
        x[l] = p[l];
    return x;
}
inline void storePartial(float *p, Floats x, int64_t count) {
    for (int64_t l = 0; l < count; ++l)
        p[l] = x[l];
}
// The first `count` lanes of x, +0 in the others.
inline Floats firstOnly(Floats x, int64_t count) {
    for (int64_t l = count; l < kLanes; ++l)
        x[l] = 0.0f;
    return x;
}
// lanes[l] += lanes[l + width] for width = kLanes / 2 down to 1; lane 0. And the largest lane
// (none is NaN).
inline float laneTreeSum(Floats x) {
    return (x[0] + x[2]) + (x[1] + x[3]);
}
inline float largestLane(Floats x) {
    const float a = x[0] < x[2] ? x[2] : x[0], b = x[1] < x[3] ? x[3] : x[1];
    return a < b ? b : a;
}
inline Floats lookup16(const float (&table)[16], Ints index) {
    Floats v;
    for (int l = 0; l < kLanes; ++l)
        v[l] = table[index[l] & 15];
    return v;
}
// Truncated towards zero; NaN takes interval 0, where it stays NaN.
inline Ints truncatedOf(Floats x) {
    return __builtin_convertvector(x == x ? x : Floats{}, Ints);
}
#include "platform/coreml/mil/VectorMathLanes.inc"
} // namespace vector_math_generic

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace vector_math_avx2 {
typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));
constexpr int kLanes = 8;
// The CPU's fused multiply-add (one rounding).
inline Floats mulAdd(Floats a, Floats b, Floats c) {
    return (Floats)_mm256_fmadd_ps((__m256)a, (__m256)b, (__m256)c);
}
// max/min return their second operand when either is NaN: a NaN x passes through.
inline Floats atLeast(Floats x, Floats lo) {
    return (Floats)_mm256_max_ps((__m256)lo, (__m256)x);
}
inline Floats atMost(Floats x, Floats hi) {
    return (Floats)_mm256_min_ps((__m256)hi, (__m256)x);
}
inline Floats magnitudeAtMost(Floats x, Floats hi) {
    return atMost((Floats)_mm256_and_ps((__m256)x, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MAX))), hi);
}
inline Floats timesTwoTo(Floats p, Floats /*e*/, Ints n) {
    const Ints n1 = n >> 1, n2 = n - n1;
    const Ints bits1 = (n1 + 127) << 23, bits2 = (n2 + 127) << 23;
    return p * (Floats)_mm256_castsi256_ps((__m256i)bits1) * (Floats)_mm256_castsi256_ps((__m256i)bits2);
}
// Masked loads and stores never touch memory past the run's end.
inline __m256i firstLanes(int64_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
inline Floats loadPartial(const float *p, int64_t count, float pad) {
    const __m256i mask = firstLanes(count);
    return (Floats)_mm256_blendv_ps(_mm256_set1_ps(pad), _mm256_maskload_ps(p, mask),
                                    _mm256_castsi256_ps(mask));
}
inline void storePartial(float *p, Floats x, int64_t count) {
    _mm256_maskstore_ps(p, firstLanes(count), (__m256)x);
}
inline Floats firstOnly(Floats x, int64_t count) {
    return (Floats)_mm256_and_ps((__m256)x, _mm256_castsi256_ps(firstLanes(count)));
}
// The lane tree within a register: upper half onto lower half, then the same within 128 bits.
inline float quarterTreeSum(__m128 x) {
    x = _mm_add_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_add_ss(x, _mm_shuffle_ps(x, x, 1)));
}
inline float quarterLargest(__m128 x) {
    x = _mm_max_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_max_ss(x, _mm_shuffle_ps(x, x, 1)));
}
inline float laneTreeSum(Floats x) {
    return quarterTreeSum(_mm_add_ps(_mm256_castps256_ps128((__m256)x), _mm256_extractf128_ps((__m256)x, 1)));
}
inline float largestLane(Floats x) {
    return quarterLargest(_mm_max_ps(_mm256_castps256_ps128((__m256)x), _mm256_extractf128_ps((__m256)x, 1)));
}
// Each half of the table by the low three bits, the half by the fourth (moved to the sign bit).
inline Floats lookup16(const float (&table)[16], Ints index) {
    const __m256 low = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table), (__m256i)index);
    const __m256 high = _mm256_permutevar8x32_ps(_mm256_loadu_ps(table + 8), (__m256i)index);
    return (Floats)_mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32((__m256i)index, 28)));
}
// NaN converts to INT32_MIN, whose low four bits pick interval 0 in lookup16.
inline Ints truncatedOf(Floats x) {
    return (Ints)_mm256_cvttps_epi32((__m256)x);
}
#include "platform/coreml/mil/VectorMathLanes.inc"
} // namespace vector_math_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512bw,avx512vl")
namespace vector_math_avx512 {
typedef float Floats __attribute__((vector_size(64)));
typedef int32_t Ints __attribute__((vector_size(64)));
constexpr int kLanes = 16;
inline Floats mulAdd(Floats a, Floats b, Floats c) {
    return (Floats)_mm512_fmadd_ps((__m512)a, (__m512)b, (__m512)c);
}
// The masked forms with every lane set: the plain ones start from an undefined vector, which GCC 12
// warns about.
inline Floats atLeast(Floats x, Floats lo) {
    return (Floats)_mm512_mask_max_ps((__m512)x, 0xffff, (__m512)lo, (__m512)x);
}
inline Floats atMost(Floats x, Floats hi) {
    return (Floats)_mm512_mask_min_ps((__m512)x, 0xffff, (__m512)hi, (__m512)x);
}
// One instruction: of x and hi the one of smaller magnitude, its sign cleared. A quiet NaN x gives hi.
inline Floats magnitudeAtMost(Floats x, Floats hi) {
    return (Floats)_mm512_mask_range_ps((__m512)x, 0xffff, (__m512)x, (__m512)hi, 0x0a);
}
// One instruction, which scales by 2^floor(e), rounded once: the same bits as the two halves of the
// narrower widths.
inline Floats timesTwoTo(Floats p, Floats e, Ints /*n*/) {
    return (Floats)_mm512_mask_scalef_ps((__m512)p, 0xffff, (__m512)p, (__m512)e);
}
inline __mmask16 firstLanes(int64_t count) {
    return static_cast<__mmask16>((1u << count) - 1u);
}
inline Floats loadPartial(const float *p, int64_t count, float pad) {
    return (Floats)_mm512_mask_loadu_ps(_mm512_set1_ps(pad), firstLanes(count), p);
}
inline void storePartial(float *p, Floats x, int64_t count) {
    _mm512_mask_storeu_ps(p, firstLanes(count), (__m512)x);
}
inline Floats firstOnly(Floats x, int64_t count) {
    return (Floats)_mm512_maskz_mov_ps(firstLanes(count), (__m512)x);
}
// The upper 256 bits onto the lower, then the AVX2 tree.
inline __m256 halfOf(Floats x, int upper) {
    const __m512d bits = _mm512_castps_pd((__m512)x);
    return _mm256_castpd_ps(upper ? _mm512_maskz_extractf64x4_pd(0xff, bits, 1)
                                  : _mm512_maskz_extractf64x4_pd(0xff, bits, 0));
}
inline float laneTreeSum(Floats x) {
    return vector_math_avx2::laneTreeSum((vector_math_avx2::Floats)_mm256_add_ps(halfOf(x, 0), halfOf(x, 1)));
}
inline float largestLane(Floats x) {
    return vector_math_avx2::largestLane((vector_math_avx2::Floats)_mm256_max_ps(halfOf(x, 0), halfOf(x, 1)));
}
inline Floats lookup16(const float (&table)[16], Ints index) {
    const __m512 values = _mm512_loadu_ps(table);
    return (Floats)_mm512_mask_permutexvar_ps(values, 0xffff, (__m512i)index, values);
}
inline Ints truncatedOf(Floats x) {
    return (Ints)_mm512_maskz_cvttps_epi32(0xffff, (__m512)x);
}
#include "platform/coreml/mil/VectorMathLanes.inc"
} // namespace vector_math_avx512
#pragma GCC pop_options
#else
// Without the wide paths the CPU check never picks them; the generic code stands in.
namespace vector_math_avx2 = vector_math_generic;
namespace vector_math_avx512 = vector_math_generic;
#endif

void expRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::expLanes, vector_math_avx2::expLanes, vector_math_avx512::expLanes, in, out,
            n);
}

void sigmoidRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::sigmoidLanes, vector_math_avx2::sigmoidLanes,
            vector_math_avx512::sigmoidLanes, in, out, n);
}

void reluRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::reluLanes, vector_math_avx2::reluLanes, vector_math_avx512::reluLanes, in,
            out, n);
}

void siluRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::siluLanes, vector_math_avx2::siluLanes, vector_math_avx512::siluLanes, in,
            out, n);
}

void geluTanhRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::geluTanhLanes, vector_math_avx2::geluTanhLanes,
            vector_math_avx512::geluTanhLanes, in, out, n);
}

void geluSigmoidRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::geluSigmoidLanes, vector_math_avx2::geluSigmoidLanes,
            vector_math_avx512::geluSigmoidLanes, in, out, n);
}

void tanhRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::tanhLanes, vector_math_avx2::tanhLanes, vector_math_avx512::tanhLanes, in,
            out, n);
}

void erfRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::erfLanes, vector_math_avx2::erfLanes, vector_math_avx512::erfLanes, in, out,
            n);
}

void geluExactRun(const float *in, float *out, int64_t n) {
    atWidth(vector_math_generic::geluExactLanes, vector_math_avx2::geluExactLanes,
            vector_math_avx512::geluExactLanes, in, out, n);
}

void expShiftedRun(const float *in, float *out, int64_t n, float shift) {
    atWidth(vector_math_generic::expShiftedLanes, vector_math_avx2::expShiftedLanes,
            vector_math_avx512::expShiftedLanes, in, out, n, shift);
}

float expShiftedSumRun(const float *in, float *out, int64_t n, float shift) {
    return atWidth(vector_math_generic::expShiftedSumLanes, vector_math_avx2::expShiftedSumLanes,
                   vector_math_avx512::expShiftedSumLanes, in, out, n, shift);
}

void scaleRun(float *values, int64_t n, float by) {
    atWidth(vector_math_generic::scaleLanes, vector_math_avx2::scaleLanes, vector_math_avx512::scaleLanes,
            values, n, by);
}

void normaliseRun(const float *in, float *out, int64_t n, float mean, float scale, const float *gamma,
                  const float *beta) {
    atWidth(vector_math_generic::normaliseLanes, vector_math_avx2::normaliseLanes,
            vector_math_avx512::normaliseLanes, in, out, n, mean, scale, gamma, beta);
}

void layerNormRows(const float *in, float *out, int64_t rows, int64_t n, float epsilon, const float *gamma,
                   const float *beta) {
    atWidth(vector_math_generic::layerNormRowsLanes, vector_math_avx2::layerNormRowsLanes,
            vector_math_avx512::layerNormRowsLanes, in, out, rows, n, epsilon, gamma, beta);
}

void softmaxRows(const float *in, float *out, int64_t rows, int64_t n) {
    atWidth(vector_math_generic::softmaxRowsLanes, vector_math_avx2::softmaxRowsLanes,
            vector_math_avx512::softmaxRowsLanes, in, out, rows, n);
}

void addRun(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out, int64_t n) {
    atWidth(vector_math_generic::addLanes, vector_math_avx2::addLanes, vector_math_avx512::addLanes, a,
            strideA, b, strideB, out, n);
}

void subRun(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out, int64_t n) {
    atWidth(vector_math_generic::subLanes, vector_math_avx2::subLanes, vector_math_avx512::subLanes, a,
            strideA, b, strideB, out, n);
}

void mulRun(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out, int64_t n) {
    atWidth(vector_math_generic::mulLanes, vector_math_avx2::mulLanes, vector_math_avx512::mulLanes, a,
            strideA, b, strideB, out, n);
}

float rowSum(const float *values, int64_t n) {
    return atWidth(vector_math_generic::sumLanes, vector_math_avx2::sumLanes, vector_math_avx512::sumLanes,
                   values, n);
}

float rowSquaredDeviation(const float *values, int64_t n, float mean) {
    return atWidth(vector_math_generic::squaredDeviationLanes, vector_math_avx2::squaredDeviationLanes,
                   vector_math_avx512::squaredDeviationLanes, values, n, mean);
}

float rowMax(const float *values, int64_t n) {
    return atWidth(vector_math_generic::maxLanes, vector_math_avx2::maxLanes, vector_math_avx512::maxLanes,
                   values, n);
}

} // namespace platform::coreml::mil
