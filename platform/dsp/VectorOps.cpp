#include "platform/dsp/VectorOps.h"

#include <cmath>
#include <cstring>

namespace platform::dsp {

void multiply(const float *a, const float *b, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] * b[i];
}

// Eight running sums, combined in a fixed order at the end: the loop maps onto vector registers
// without reassociation by the compiler, and the same input always gives the same sum.
float dotProduct(const float *a, const float *b, std::size_t n) {
    float lanes[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            lanes[k] += a[i + k] * b[i + k];
    float sum =
        ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

float sumOfSquares(const float *a, std::size_t n) {
    return dotProduct(a, a, n);
}

float rootMeanSquare(const float *a, std::size_t n) {
    if (n == 0)
        return 0.0f;
    return std::sqrt(sumOfSquares(a, n) / static_cast<float>(n));
}

void squaredMagnitudes(const std::complex<float> *in, float *out, std::size_t n) {
    const float *p = reinterpret_cast<const float *>(in);
    for (std::size_t i = 0; i < n; ++i) {
        const float re = p[2 * i];
        const float im = p[2 * i + 1];
        out[i] = re * re + im * im;
    }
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

} // namespace platform::dsp

namespace platform::dsp {

void clip(const float *in, float low, float high, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float v = in[i];
        out[i] = v < low ? low : (v > high ? high : v);
    }
}

void negate(const float *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = -in[i];
}

void subtract(const float *a, const float *b, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = a[i] - b[i];
}

void addScalar(const float *in, float scalar, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = in[i] + scalar;
}

void naturalLog(const float *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::log(in[i]);
}

void logOnePlus(const float *in, float *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::log1p(in[i]);
}

} // namespace platform::dsp
