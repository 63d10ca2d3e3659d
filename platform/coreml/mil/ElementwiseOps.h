#pragma once
// Scalar forms of the elementwise operations shared by their kernels and by fused chains, so a
// fused chain computes every element exactly as the separate kernels would. The exponential family,
// tanh, erf and exact gelu run from VectorMath.h; their scalar forms here are the reference the
// tests hold those to.
#include <algorithm>
#include <cmath>

namespace platform::coreml::mil::ops {

inline float add(float a, float b) {
    return a + b;
}
inline float sub(float a, float b) {
    return a - b;
}
inline float mul(float a, float b) {
    return a * b;
}
inline float div(float a, float b) {
    return a / b;
}
inline float maximum(float a, float b) {
    return a != a ? a : (a > b ? a : b);
}
inline float minimum(float a, float b) {
    return a != a ? a : (a < b ? a : b);
}
inline float pow(float a, float b) {
    return std::pow(a, b);
}

inline float relu(float v) {
    return v > 0 ? v : 0.0f;
}
inline float relu6(float v) {
    return v > 0 ? (v < 6 ? v : 6.0f) : 0.0f;
}
inline float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}
inline float tanh(float v) {
    return std::tanh(v);
}
inline float sqrt(float v) {
    return std::sqrt(v);
}
inline float abs(float v) {
    return std::fabs(v);
}
inline float square(float v) {
    return v * v;
}
inline float erf(float v) {
    return std::erf(v);
}
inline float floor(float v) {
    return std::floor(v);
}
inline float ceil(float v) {
    return std::ceil(v);
}
inline float softplus(float v) {
    return std::max(v, 0.0f) + std::log1p(std::exp(-std::fabs(v)));
}
inline float geluExact(float x) {
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}

// Parameterised forms.
inline float clip(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
inline float leakyRelu(float v, float alpha) {
    return v >= 0 ? v : alpha * v;
}
inline float rsqrt(float v, float epsilon) {
    return 1.0f / std::sqrt(v + epsilon);
}

} // namespace platform::coreml::mil::ops
