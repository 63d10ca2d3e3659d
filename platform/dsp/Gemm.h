#pragma once
#include <cstdint>
#include <functional>

namespace platform::dsp {

// Row-major C = alpha * op(A) * op(B) + beta * C through oneDNN's sgemm. Small products run on the
// calling thread; large ones are split into column (or row) slices over threads claimed from
// ComputeThreads, each slice a single-threaded sgemm.
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc);

// Called on each finished block of C (rows [rowBegin, rowEnd) x columns [colBegin, colEnd)) on the
// thread that computed it, while the block is still in its cache. Blocks never overlap and cover C.
using GemmEpilogue = std::function<void(int64_t rowBegin, int64_t rowEnd, int64_t colBegin, int64_t colEnd)>;
void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc, const GemmEpilogue &epilogue);

class PackedWeight;

// Row-major C = A * W (+ bias broadcast over rows when not null) for a weight packed at load, split
// over threads by whole panels of W (or by rows of A for narrow outputs); `epilogue` as above.
void gemmPacked(int64_t m, const float *a, int64_t lda, const PackedWeight &w, const float *bias, float *c,
                int64_t ldc, const GemmEpilogue &epilogue);

// The same product on the calling thread alone, for work already split over threads: its results
// then do not depend on how many threads run.
void gemmSerial(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a,
                int64_t lda, const float *b, int64_t ldb, float beta, float *c, int64_t ldc);

} // namespace platform::dsp
