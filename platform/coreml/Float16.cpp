#include "platform/coreml/Float16.h"

#include "platform/coreml/VectorLevel.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::coreml {

namespace {

inline uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

inline float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Branch-free so the bulk loops vectorise.
inline uint16_t toHalf(float value) {
    const uint32_t bits = bitsOf(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t absBits = bits & 0x7fffffffu;
    // NaN keeps a quiet payload bit; infinity and overflow saturate to infinity.
    const uint32_t nanResult = 0x7e00u | ((absBits >> 13) & 0x3ffu);
    // Normal range: re-bias the exponent and round to nearest even on the 13 dropped bits.
    const uint32_t normalRounded = (absBits + 0xfffu + ((absBits >> 13) & 1u)) >> 13;
    const uint32_t normal = normalRounded - (112u << 10);
    // Subnormal range: let the FPU align the mantissa (adding 0.5 scales to the half subnormal unit).
    const float magic = floatOf(absBits) + 0.5f;
    const uint32_t subnormal = bitsOf(magic) - bitsOf(0.5f);
    // Masks rather than conditionals keep the loop free of branches.
    const uint32_t isSubnormal = 0u - static_cast<uint32_t>(absBits < 0x38800000u);
    const uint32_t isOverflow = 0u - static_cast<uint32_t>(absBits >= 0x477ff000u);
    const uint32_t isNan = 0u - static_cast<uint32_t>(absBits > 0x7f800000u);
    uint32_t result = (subnormal & isSubnormal) | (normal & ~isSubnormal);
    result = (0x7c00u & isOverflow) | (result & ~isOverflow);
    result = (nanResult & isNan) | (result & ~isNan);
    return static_cast<uint16_t>(sign | result);
}

inline float fromHalf(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1fu;
    const uint32_t mantissa = half & 0x3ffu;
    // Subnormals: mantissa * 2^-24, exact in float.
    const float subnormal = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
    const uint32_t normalBits = ((exponent + 112u) << 23) | (mantissa << 13);
    // NaN comes back quiet, as the hardware conversion gives it.
    const uint32_t quiet = (0u - static_cast<uint32_t>(mantissa != 0)) & 0x00400000u;
    const uint32_t specialBits = 0x7f800000u | quiet | (mantissa << 13);
    const uint32_t isSpecial = 0u - static_cast<uint32_t>(exponent == 0x1fu);
    const uint32_t isSubnormal = 0u - static_cast<uint32_t>(exponent == 0);
    uint32_t magnitude = (specialBits & isSpecial) | (normalBits & ~isSpecial);
    magnitude = (bitsOf(subnormal) & isSubnormal) | (magnitude & ~isSubnormal);
    return floatOf(sign | magnitude);
}

} // namespace

uint16_t floatToHalf(float value) {
    return toHalf(value);
}
float halfToFloat(uint16_t bits) {
    return fromHalf(bits);
}

namespace {

#if defined(__x86_64__)
// F16C converts with round to nearest even, overflow to infinity and subnormals kept, exactly as
// toHalf/fromHalf do (NaN payloads included), eight values at a time.
__attribute__((target("avx2,f16c"))) void floatToHalfF16c(const float *source, uint16_t *destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + i), h);
    }
    for (; i < count; ++i)
        destination[i] = toHalf(source[i]);
}

// Reads the halves as bytes with unaligned loads, so it serves halves at any address.
__attribute__((target("avx2,f16c"))) void halfToFloatF16c(const uint8_t *source, float *destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 2 * i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(h));
    }
    for (; i < count; ++i) {
        uint16_t half;
        std::memcpy(&half, source + 2 * i, 2);
        destination[i] = fromHalf(half);
    }
}

__attribute__((target("avx2,f16c"))) void roundToHalfF16c(float *values, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
        _mm256_storeu_ps(values + i, _mm256_cvtph_ps(h));
    }
    for (; i < count; ++i)
        values[i] = fromHalf(toHalf(values[i]));
}

__attribute__((target("avx2,f16c"))) bool holdsHalfValuesF16c(const float *values, std::size_t count) {
    // Ordered-and-unequal finds a value the round trip changed; NaN compares unordered, so passes.
    __m256 changed = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        const __m256 back = _mm256_cvtph_ps(_mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
        changed = _mm256_or_ps(changed, _mm256_cmp_ps(v, back, _CMP_NEQ_OQ));
    }
    bool exact = _mm256_movemask_ps(changed) == 0;
    for (; i < count; ++i)
        exact &= values[i] != values[i] || fromHalf(toHalf(values[i])) == values[i];
    return exact;
}

// The same conversions sixteen at a time: a front end rounds every value of its planes.
__attribute__((target("avx512f"))) void roundToHalfAvx512(float *values, std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i h =
            _mm512_maskz_cvtps_ph(0xffff, _mm512_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
        _mm512_storeu_ps(values + i, _mm512_maskz_cvtph_ps(0xffff, h));
    }
    roundToHalfF16c(values + i, count - i);
}

__attribute__((target("avx512f"))) void halfToFloatAvx512(const uint8_t *source, float *destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + 2 * i));
        _mm512_storeu_ps(destination + i, _mm512_maskz_cvtph_ps(0xffff, h));
    }
    halfToFloatF16c(source + 2 * i, destination + i, count - i);
}
#endif

} // namespace

void floatToHalf(const float *source, uint16_t *destination, std::size_t count) {
#if defined(__x86_64__)
    if (vectorLevel() != VectorLevel::Generic)
        return floatToHalfF16c(source, destination, count);
#endif
    for (std::size_t i = 0; i < count; ++i)
        destination[i] = toHalf(source[i]);
}

void halfToFloat(const uint16_t *source, float *destination, std::size_t count) {
    unalignedHalvesToFloat(reinterpret_cast<const uint8_t *>(source), destination, count);
}

void unalignedHalvesToFloat(const uint8_t *source, float *destination, std::size_t count) {
#if defined(__x86_64__)
    if (vectorLevel() == VectorLevel::Avx512)
        return halfToFloatAvx512(source, destination, count);
    if (vectorLevel() != VectorLevel::Generic)
        return halfToFloatF16c(source, destination, count);
#endif
    for (std::size_t i = 0; i < count; ++i) {
        uint16_t half;
        std::memcpy(&half, source + 2 * i, 2);
        destination[i] = fromHalf(half);
    }
}

void roundToHalfPrecision(float *values, std::size_t count) {
#if defined(__x86_64__)
    if (vectorLevel() == VectorLevel::Avx512)
        return roundToHalfAvx512(values, count);
    if (vectorLevel() != VectorLevel::Generic)
        return roundToHalfF16c(values, count);
#endif
    for (std::size_t i = 0; i < count; ++i)
        values[i] = fromHalf(toHalf(values[i]));
}

bool holdsHalfValues(const float *values, std::size_t count) {
#if defined(__x86_64__)
    if (vectorLevel() != VectorLevel::Generic)
        return holdsHalfValuesF16c(values, count);
#endif
    bool exact = true;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = values[i];
        exact &= v != v || fromHalf(toHalf(v)) == v;
    }
    return exact;
}

} // namespace platform::coreml
