#include "platform/coreml/mil/VectorMath.h"

#include "platform/coreml/VectorLevel.h"

#include <cstring>

namespace platform::coreml::mil {

// The same code at three widths: four lanes of plain SSE2 (any x86-64, and the generic path), eight
// with AVX2 and sixteen with AVX-512, each chosen at run time by what the CPU has.
namespace vector_math_generic {
typedef float Floats __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
constexpr int kLanes = 4;
#include "platform/coreml/mil/VectorMathLanes.inc"
} // namespace vector_math_generic

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HARKENER_VECTOR_MATH_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace vector_math_avx2 {
typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));
constexpr int kLanes = 8;
#include "platform/coreml/mil/VectorMathLanes.inc"
} // namespace vector_math_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512bw,avx512vl")
namespace vector_math_avx512 {
typedef float Floats __attribute__((vector_size(64)));
typedef int32_t Ints __attribute__((vector_size(64)));
constexpr int kLanes = 16;
#include "platform/coreml/mil/VectorMathLanes.inc"
} // namespace vector_math_avx512
#pragma GCC pop_options
#endif

void expRun(const float *in, float *out, int64_t n) {
#ifdef HARKENER_VECTOR_MATH_WIDE
    switch (vectorLevel()) {
    case VectorLevel::Avx512:
        return vector_math_avx512::expLanes(in, out, n);
    case VectorLevel::Avx2:
        return vector_math_avx2::expLanes(in, out, n);
    default:
        break;
    }
#endif
    vector_math_generic::expLanes(in, out, n);
}

void sigmoidRun(const float *in, float *out, int64_t n) {
#ifdef HARKENER_VECTOR_MATH_WIDE
    switch (vectorLevel()) {
    case VectorLevel::Avx512:
        return vector_math_avx512::sigmoidLanes(in, out, n);
    case VectorLevel::Avx2:
        return vector_math_avx2::sigmoidLanes(in, out, n);
    default:
        break;
    }
#endif
    vector_math_generic::sigmoidLanes(in, out, n);
}

void siluRun(const float *in, float *out, int64_t n) {
#ifdef HARKENER_VECTOR_MATH_WIDE
    switch (vectorLevel()) {
    case VectorLevel::Avx512:
        return vector_math_avx512::siluLanes(in, out, n);
    case VectorLevel::Avx2:
        return vector_math_avx2::siluLanes(in, out, n);
    default:
        break;
    }
#endif
    vector_math_generic::siluLanes(in, out, n);
}

void geluTanhRun(const float *in, float *out, int64_t n) {
#ifdef HARKENER_VECTOR_MATH_WIDE
    switch (vectorLevel()) {
    case VectorLevel::Avx512:
        return vector_math_avx512::geluTanhLanes(in, out, n);
    case VectorLevel::Avx2:
        return vector_math_avx2::geluTanhLanes(in, out, n);
    default:
        break;
    }
#endif
    vector_math_generic::geluTanhLanes(in, out, n);
}

void geluSigmoidRun(const float *in, float *out, int64_t n) {
#ifdef HARKENER_VECTOR_MATH_WIDE
    switch (vectorLevel()) {
    case VectorLevel::Avx512:
        return vector_math_avx512::geluSigmoidLanes(in, out, n);
    case VectorLevel::Avx2:
        return vector_math_avx2::geluSigmoidLanes(in, out, n);
    default:
        break;
    }
#endif
    vector_math_generic::geluSigmoidLanes(in, out, n);
}

#undef HARKENER_VECTOR_MATH_WIDE

} // namespace platform::coreml::mil
