#pragma once
#include <cstdint>

namespace platform::dsp {

// Row-major C = op(A) * op(B) (or C += op(A) * op(B) when `accumulate`) through oneDNN's matmul
// primitive, created on first use for each shape and layout and kept: its kernels run the short
// products of a speech window faster than sgemm. Runs on the calling thread alone (its OpenMP width
// must be one). Returns false, touching nothing, when no fast primitive exists for the product; the
// caller then uses sgemm.
bool runProductPrimitive(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float *a,
                         int64_t lda, const float *b, int64_t ldb, bool accumulate, float *c, int64_t ldc);

// Products below this many multiply-adds go straight to sgemm: compiling a primitive (about a
// millisecond) and its setup per call would cost more than they save.
constexpr int64_t kPrimitiveMinWork = int64_t{1} << 24;

} // namespace platform::dsp
