// naturalLog and exponential in vector lanes with libm's bits. Mel front ends take the logarithm of
// every band of every frame, and the diarizers' decoders an exponential of every class of every frame;
// their results are compared with the scalar libm loop to the last bit, so a faster function of its
// own accuracy would not do. These are the single-precision logf and expf of the C library on x86-64
// with FMA (glibc 2.28 and later), step for step in double-precision lanes: the same tables, the same
// fused multiply-adds in the same order, one rounding to float at the end. The exponential of anything
// below ln 2^-150 is +0, as the library gives it; that is common (masked scores of -100, -inf), so it
// stays in the lanes. A vector holding another value the library treats apart (for the logarithm
// anything but a positive normal float, for the exponential a magnitude from 88 up, an infinity or
// NaN) goes to libm whole. On first use each form checks
// itself against libm over values that reach every table entry; any difference (another C library) leaves the
// scalar loop in charge.
#include "platform/dsp/VectorOps.h"

#include "platform/dsp/VectorLevel.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define PLATFORM_DSP_LIBM_LANES 1
#endif

namespace platform::dsp {

namespace {

void scalarLog(const float *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::log(in[i]);
}

void scalarExp(const float *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::exp(in[i]);
}

#ifdef PLATFORM_DSP_LIBM_LANES

double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// ln x = k ln 2 + ln c + ln(1 + r), r = z/c - 1, with z the mantissa of x / 0.7 and c the centre of
// one of 16 intervals: per entry 1/c, then ln c.
struct LogTable {
    double invc[16];
    double logc[16];
    double ln2, a0, a1, a2;
};

const LogTable &logTable() {
    static const LogTable table = [] {
        const std::uint64_t pairs[16][2] = {
            {0x3ff661ec79f8f3beull, 0xbfd57bf7808caadeull}, {0x3ff571ed4aaf883dull, 0xbfd2bef0a7c06ddbull},
            {0x3ff49539f0f010b0ull, 0xbfd01eae7f513a67ull}, {0x3ff3c995b0b80385ull, 0xbfcb31d8a68224e9ull},
            {0x3ff30d190c8864a5ull, 0xbfc6574f0ac07758ull}, {0x3ff25e227b0b8ea0ull, 0xbfc1aa2bc79c8100ull},
            {0x3ff1bb4a4a1a343full, 0xbfba4e76ce8c0e5eull}, {0x3ff12358f08ae5baull, 0xbfb1973c5a611cccull},
            {0x3ff0953f419900a7ull, 0xbfa252f438e10c1eull}, {0x3ff0000000000000ull, 0x0000000000000000ull},
            {0x3fee608cfd9a47acull, 0x3faaa5aa5df25984ull}, {0x3feca4b31f026aa0ull, 0x3fbc5e53aa362eb4ull},
            {0x3feb2036576afce6ull, 0x3fc526e57720db08ull}, {0x3fe9c2d163a1aa2dull, 0x3fcbc2860d224770ull},
            {0x3fe886e6037841edull, 0x3fd1058bc8a07ee1ull}, {0x3fe767dcf5534862ull, 0x3fd4043057b6ee09ull},
        };
        LogTable t{};
        for (int i = 0; i < 16; ++i) {
            t.invc[i] = fromBits(pairs[i][0]);
            t.logc[i] = fromBits(pairs[i][1]);
        }
        t.ln2 = fromBits(0x3fe62e42fefa39efull);
        t.a0 = fromBits(0xbfd00ea348b88334ull);
        t.a1 = fromBits(0x3fd5575b0be00b6aull);
        t.a2 = fromBits(0xbfdffffef20a4123ull);
        return t;
    }();
    return table;
}

// e^x = 2^(k/32) 2^(r/32) with k the nearest integer to 32 x / ln 2: per entry the bits of 2^(j/32)
// less j << 47, so that adding k << 47 puts k's whole part into the exponent.
struct ExpTable {
    std::uint64_t powers[32];
    double invLn2N, shift, c0, c1, c2;
};

const ExpTable &expTable() {
    static const ExpTable table = [] {
        ExpTable t{};
        const std::uint64_t powers[32] = {
            0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull,
            0x3fef72b83c7d517bull, 0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull,
            0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull, 0x3feedea64c123422ull, 0x3feece086061892dull,
            0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull, 0x3feea47eb03a5585ull,
            0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
            0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull,
            0x3feee89f995ad3adull, 0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull,
            0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full, 0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
        };
        std::memcpy(t.powers, powers, sizeof powers);
        t.invLn2N = fromBits(0x40471547652b82feull);
        t.shift = fromBits(0x4338000000000000ull);
        t.c0 = fromBits(0x3ebc6af84b912394ull);
        t.c1 = fromBits(0x3f2ebfce50fac4f3ull);
        t.c2 = fromBits(0x3f962e42ff0c52d6ull);
        return t;
    }();
    return table;
}

constexpr std::int32_t kLogOffset = 0x3f330000;  // x / 0.7 decides the table entry and the exponent
constexpr std::int32_t kLogOne = 0x3f800000;     // ln 1 is +0 exactly
constexpr std::int32_t kLogLowest = 0x00800000;  // the smallest normal float
constexpr std::int32_t kLogNormals = 0x7f000000; // positive normal floats from it, as an unsigned span
constexpr std::int32_t kExpLargest = 0x42a;      // top 12 bits less the sign of |x| below 88
constexpr float kExpZeroBelow = -0x1.9fe368p6f;  // ln 2^-150: e^x rounds to +0 below it

// GCC 12 warns that the plain forms of several intrinsics read an undefined vector; the masked forms
// with every lane set, from zeros, give the same lanes without it.

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// Four lanes of the logarithm's steps, from x's bits (positive normal floats only).
__m128 logQuarter(__m128i ix, const LogTable &t) {
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(kLogOffset));
    const __m128i index = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u))));
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t.invc, index, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t.logc, index, all, 8);
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
    const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(t.ln2), logc);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(t.a1), _mm256_set1_pd(t.a2));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d sum = _mm256_add_pd(r, y0);
    y = _mm256_fmadd_pd(r2, _mm256_set1_pd(t.a0), y);
    y = _mm256_fmadd_pd(r2, y, sum);
    const __m128 result = _mm256_cvtpd_ps(y);
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ix, _mm_set1_epi32(kLogOne))), result);
}

void logAvx2(const float *in, float *out, std::size_t n) {
    const LogTable &t = logTable();
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i lowest = _mm256_set1_epi32(kLogLowest);
    const __m256i limit = _mm256_xor_si256(_mm256_set1_epi32(kLogNormals), flip);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i ix = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        // Unsigned (ix - lowest) < normals, through a signed compare of both sides with the sign flipped.
        const __m256i span = _mm256_xor_si256(_mm256_sub_epi32(ix, lowest), flip);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(limit, span)) != -1) {
            scalarLog(in + i, out + i, 8);
            continue;
        }
        const __m128 low = logQuarter(_mm256_castsi256_si128(ix), t);
        const __m128 high = logQuarter(_mm256_extracti128_si256(ix, 1), t);
        _mm256_storeu_ps(out + i, _mm256_set_m128(high, low));
    }
    scalarLog(in + i, out + i, n - i);
}

// Four lanes of the exponential's steps (|x| within the common path only).
__m128 expQuarter(__m128 x, const ExpTable &t) {
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d invLn2N = _mm256_set1_pd(t.invLn2N), shift = _mm256_set1_pd(t.shift);
    __m256d kd = _mm256_fmadd_pd(invLn2N, xd, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_fmsub_pd(invLn2N, xd, kd);
    const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
    const __m256i bits =
        _mm256_add_epi64(_mm256_i64gather_epi64(reinterpret_cast<const long long *>(t.powers), index, 8),
                         _mm256_slli_epi64(ki, 47));
    const __m256d z = _mm256_fmadd_pd(r, _mm256_set1_pd(t.c0), _mm256_set1_pd(t.c1));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(t.c2), _mm256_set1_pd(1.0));
    y = _mm256_fmadd_pd(z, r2, y);
    return _mm256_cvtpd_ps(_mm256_mul_pd(y, _mm256_castsi256_pd(bits)));
}

void expAvx2(const float *in, float *out, std::size_t n) {
    const ExpTable &t = expTable();
    const __m256i largest = _mm256_set1_epi32(kExpLargest), topMask = _mm256_set1_epi32(0x7ff);
    const __m256 zeroBelow = _mm256_set1_ps(kExpZeroBelow);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(x), 20), topMask);
        const __m256 zero = _mm256_cmp_ps(x, zeroBelow, _CMP_LT_OQ);
        const __m256i apart = _mm256_andnot_si256(_mm256_castps_si256(zero), _mm256_cmpgt_epi32(top, largest));
        if (_mm256_movemask_epi8(apart) != 0) {
            scalarExp(in + i, out + i, 8);
            continue;
        }
        const __m128 low = expQuarter(_mm256_castps256_ps128(x), t);
        const __m128 high = expQuarter(_mm256_extractf128_ps(x, 1), t);
        _mm256_storeu_ps(out + i, _mm256_andnot_ps(zero, _mm256_set_m128(high, low)));
    }
    scalarExp(in + i, out + i, n - i);
}

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512bw,avx512vl")

// Eight lanes of the logarithm's steps; the table in two halves of eight.
struct LogVectors {
    __m512d invcLow, invcHigh, logcLow, logcHigh;
};

__m256 logEighth(__m256i ix, const LogVectors &v, const LogTable &t) {
    const __m256i tmp = _mm256_sub_epi32(ix, _mm256_set1_epi32(kLogOffset));
    const __m512i index = _mm512_maskz_cvtepi32_epi64(
        0xff, _mm256_and_si256(_mm256_srli_epi32(tmp, 19), _mm256_set1_epi32(15)));
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256i iz =
        _mm256_sub_epi32(ix, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
    const __m512d z = _mm512_maskz_cvtps_pd(0xff, _mm256_castsi256_ps(iz));
    const __m512d invc = _mm512_permutex2var_pd(v.invcLow, index, v.invcHigh);
    const __m512d logc = _mm512_permutex2var_pd(v.logcLow, index, v.logcHigh);
    const __m512d r = _mm512_fmadd_pd(z, invc, _mm512_set1_pd(-1.0));
    const __m512d y0 = _mm512_fmadd_pd(_mm512_maskz_cvtepi32_pd(0xff, k), _mm512_set1_pd(t.ln2), logc);
    __m512d y = _mm512_fmadd_pd(r, _mm512_set1_pd(t.a1), _mm512_set1_pd(t.a2));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d sum = _mm512_add_pd(r, y0);
    y = _mm512_fmadd_pd(r2, _mm512_set1_pd(t.a0), y);
    y = _mm512_fmadd_pd(r2, y, sum);
    const __m256 result = _mm512_maskz_cvtpd_ps(0xff, y);
    return _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(ix, _mm256_set1_epi32(kLogOne))), result);
}

void logAvx512(const float *in, float *out, std::size_t n) {
    const LogTable &t = logTable();
    const LogVectors v{_mm512_loadu_pd(t.invc), _mm512_loadu_pd(t.invc + 8), _mm512_loadu_pd(t.logc),
                       _mm512_loadu_pd(t.logc + 8)};
    const __m512i lowest = _mm512_set1_epi32(kLogLowest), normals = _mm512_set1_epi32(kLogNormals);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i ix = _mm512_loadu_si512(in + i);
        if (_mm512_cmplt_epu32_mask(_mm512_sub_epi32(ix, lowest), normals) != 0xffff) {
            scalarLog(in + i, out + i, 16);
            continue;
        }
        const __m256 low = logEighth(_mm512_maskz_extracti64x4_epi64(0xf, ix, 0), v, t);
        const __m256 high = logEighth(_mm512_maskz_extracti64x4_epi64(0xf, ix, 1), v, t);
        _mm512_storeu_ps(out + i, _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1));
    }
    scalarLog(in + i, out + i, n - i);
}

// Eight lanes of the exponential's steps.
__m256 expEighth(__m256 x, const ExpTable &t) {
    const __m512d xd = _mm512_maskz_cvtps_pd(0xff, x);
    const __m512d invLn2N = _mm512_set1_pd(t.invLn2N), shift = _mm512_set1_pd(t.shift);
    __m512d kd = _mm512_fmadd_pd(invLn2N, xd, shift);
    const __m512i ki = _mm512_castpd_si512(kd);
    kd = _mm512_sub_pd(kd, shift);
    const __m512d r = _mm512_fmsub_pd(invLn2N, xd, kd);
    const __m512i index = _mm512_and_si512(ki, _mm512_set1_epi64(31));
    const __m512i bits =
        _mm512_add_epi64(_mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, index, t.powers, 8),
                         _mm512_maskz_slli_epi64(0xff, ki, 47));
    const __m512d z = _mm512_fmadd_pd(r, _mm512_set1_pd(t.c0), _mm512_set1_pd(t.c1));
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_fmadd_pd(r, _mm512_set1_pd(t.c2), _mm512_set1_pd(1.0));
    y = _mm512_fmadd_pd(z, r2, y);
    return _mm512_maskz_cvtpd_ps(0xff, _mm512_mul_pd(y, _mm512_castsi512_pd(bits)));
}

void expAvx512(const float *in, float *out, std::size_t n) {
    const ExpTable &t = expTable();
    const __m512i largest = _mm512_set1_epi32(kExpLargest), topMask = _mm512_set1_epi32(0x7ff);
    const __m512 zeroBelow = _mm512_set1_ps(kExpZeroBelow);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 x = _mm512_loadu_ps(in + i);
        const __m512i top =
            _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, _mm512_castps_si512(x), 20), topMask);
        const __mmask16 zero = _mm512_cmp_ps_mask(x, zeroBelow, _CMP_LT_OQ);
        if ((_mm512_cmpgt_epi32_mask(top, largest) & ~zero) != 0) {
            scalarExp(in + i, out + i, 16);
            continue;
        }
        const __m256 low = expEighth(_mm512_maskz_extractf32x8_ps(0xff, x, 0), t);
        const __m256 high = expEighth(_mm512_maskz_extractf32x8_ps(0xff, x, 1), t);
        _mm512_storeu_ps(out + i,
                         _mm512_maskz_mov_ps(static_cast<__mmask16>(~zero),
                                             _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1)));
    }
    scalarExp(in + i, out + i, n - i);
}

#pragma GCC pop_options

using Lanes = void (*)(const float *, float *, std::size_t);

// A vector form agrees with libm on values that reach every table entry at several scales, 1 and its
// neighbours, and the ends of the common path.
bool sameAsLibm(Lanes lanes, Lanes libm, bool forLog) {
    float values[160];
    std::size_t count = 0;
    for (std::uint32_t entry = 0; entry < 32; ++entry)
        for (std::uint32_t scale : {1u, 100u, 126u, 127u})
            if (forLog) {
                const std::uint32_t bits = ((scale + entry % 3 * 40) << 23) | (entry % 16 << 19) |
                                           ((0x2b5a3u * (entry + 1)) & 0x7ffffu);
                std::memcpy(&values[count++], &bits, sizeof(float));
            } else {
                values[count++] = (static_cast<float>(entry) + static_cast<float>(scale) / 128.0f) *
                                  (entry % 2 ? 0.6931472f : -2.5f) / 8.0f * static_cast<float>(scale % 7);
            }
    for (float v : {1.0f, 0.99999994f, 1.0000001f, 1.1754944e-38f, 3.4028235e38f, 0.7f, 87.0f, -87.0f,
                    -103.0f, 1e-9f, -1e-9f, 0.0f, 3.1415927f, 42.0f, -7.25f, 0.5f})
        values[count++] = forLog ? std::fabs(v) + 1e-30f : v;
    // Both sides of where the exponential becomes +0, and far below.
    for (float v : {-88.5f, -100.0f, -103.3f, -103.9f, -0x1.9fe366p6f, -0x1.9fe368p6f, -0x1.9fe36ap6f,
                    -104.0f, -150.0f, -1e30f, -3.4028235e38f, -HUGE_VALF, -87.5f, -95.0f, -103.97f, -0.0f})
        values[count++] = forLog ? std::fabs(v) + 1e-30f : v;
    float vector[160], plain[160];
    lanes(values, vector, count);
    libm(values, plain, count);
    return std::memcmp(vector, plain, count * sizeof(float)) == 0;
}

// The form of the current vector level, once it has agreed with libm on first use; libm's own loop
// otherwise. The level is read on every call: it can be capped at run time.
template <Lanes avx512, Lanes avx2, Lanes libm, bool forLog>
void checkedLanes(const float *in, float *out, std::size_t n) {
    if (vectorLevel() == VectorLevel::Avx512) {
        static const bool usable = sameAsLibm(avx512, libm, forLog);
        if (usable)
            return avx512(in, out, n);
    } else if (vectorLevel() == VectorLevel::Avx2) {
        static const bool usable = sameAsLibm(avx2, libm, forLog);
        if (usable)
            return avx2(in, out, n);
    }
    libm(in, out, n);
}

#endif

} // namespace

void naturalLog(const float *in, float *out, std::size_t n) {
#ifdef PLATFORM_DSP_LIBM_LANES
    checkedLanes<logAvx512, logAvx2, scalarLog, true>(in, out, n);
#else
    scalarLog(in, out, n);
#endif
}

void exponential(const float *in, float *out, std::size_t n) {
#ifdef PLATFORM_DSP_LIBM_LANES
    checkedLanes<expAvx512, expAvx2, scalarExp, false>(in, out, n);
#else
    scalarExp(in, out, n);
#endif
}

} // namespace platform::dsp
