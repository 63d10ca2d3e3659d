#include "platform/coreml/mil/VectorMath.h"

#include <cstring>

namespace platform::coreml::mil {

namespace {

// Four lanes through GCC's vector extensions: plain SSE2 code on any x86-64, no library calls.
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
constexpr int kLanes = 4;

// The exponential as one template over a scalar or a vector, so both compute the same operations in
// the same order: e^x = 2^n * e^r with n = round(x / ln 2), |r| <= ln 2 / 2, then a degree-7
// polynomial for e^r and the power of two applied in two halves (both stay normal floats, so
// results that end subnormal are rounded once).
template <typename F, typename I> inline F expOf(F x) {
    const F lo = F{} - 110.0f, hi = F{} + 88.8f;
    x = x < lo ? lo : x; // NaN compares false and passes through
    x = x > hi ? hi : x;
    const F magic = F{} + 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    const F shifted = x * 1.44269504088896341f + magic;
    const F kd = shifted - magic;
    I n;
    {
        I shiftedBits, magicBits;
        std::memcpy(&shiftedBits, &shifted, sizeof(I));
        std::memcpy(&magicBits, &magic, sizeof(I));
        n = shiftedBits - magicBits;
    }
    const F r = (x - kd * 0.693145751953125f) - kd * 1.428606820309417232e-6f;
    F p = F{} + 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    const I n1 = n >> 1, n2 = n - n1;
    const I bits1 = (n1 + 127) << 23, bits2 = (n2 + 127) << 23;
    F s1, s2;
    std::memcpy(&s1, &bits1, sizeof(F));
    std::memcpy(&s2, &bits2, sizeof(F));
    return p * s1 * s2;
}

inline float expScalar(float x) {
    return expOf<float, int32_t>(x);
}

inline Floats load(const float *p) {
    Floats v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void store(float *p, Floats v) {
    std::memcpy(p, &v, sizeof(v));
}

template <typename Vector, typename Scalar>
void forRun(const float *in, float *out, int64_t n, Vector vf, Scalar sf) {
    int64_t j = 0;
    for (; j + kLanes <= n; j += kLanes)
        store(out + j, vf(load(in + j)));
    for (; j < n; ++j)
        out[j] = sf(in[j]);
}

} // namespace

void expRun(const float *in, float *out, int64_t n) {
    forRun(
        in, out, n, [](Floats x) { return expOf<Floats, Ints>(x); }, [](float x) { return expScalar(x); });
}

void sigmoidRun(const float *in, float *out, int64_t n) {
    forRun(
        in, out, n, [](Floats x) { return 1.0f / (1.0f + expOf<Floats, Ints>(-x)); },
        [](float x) { return 1.0f / (1.0f + expScalar(-x)); });
}

void siluRun(const float *in, float *out, int64_t n) {
    forRun(
        in, out, n, [](Floats x) { return x * (1.0f / (1.0f + expOf<Floats, Ints>(-x))); },
        [](float x) { return x * (1.0f / (1.0f + expScalar(-x))); });
}

} // namespace platform::coreml::mil
