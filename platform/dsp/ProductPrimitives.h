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

// A constant right operand W [k, n] in oneDNN's blocked layout (BA16a64b): panels of kPackedPanel
// columns, one after another, each holding all of k (padded to kPackedRowBlock) in blocks of
// kPackedRowBlock rows by kPackedPanel columns. Where oneDNN has no blocked kernel, panels of the
// same size in our own kernel's order (PanelProduct.h).
constexpr int64_t kPackedPanel = 64;
constexpr int64_t kPackedRowBlock = 16;

// Whether this CPU has a blocked-register kernel reading W [k, n] in that layout: oneDNN's, or where
// oneDNN has none, our own (PanelProduct.h).
bool packedProductsAvailable(int64_t k, int64_t n);

// Writes W (stored row-major as [n, k] when `storedTransposed`, else as [k, n], with `ld` values
// from one stored row to the next) into `target` in the packed layout; `target` holds k and n
// rounded up to whole blocks, padding zeroed.
void packWeightBlocked(const float *w, int64_t k, int64_t n, bool storedTransposed, int64_t ld,
                       float *target);

// Row-major C[m, cols] = op(A)[m, k] * W (+ bias[cols] when not null) for `cols` columns of a packed
// operand starting at `packed` (the first of its panels). Runs on the calling thread alone.
void runPackedProduct(bool transA, int64_t m, int64_t k, int64_t cols, const float *a, int64_t lda,
                      const float *packed, const float *bias, float *c, int64_t ldc);

// Row-major C = op(A) * op(B) by our own panel kernel, B packed on the way, where packed operands
// take that kernel (see packedProductsAvailable) and the product is of a size it serves: sgemm packs
// B on every call too, and its AVX2 kernel reaches less of the FMA peak. Runs on the calling thread
// alone. Returns false, touching nothing, otherwise.
bool runUnpackedPanelProduct(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float *a,
                             int64_t lda, const float *b, int64_t ldb, float *c, int64_t ldc);
// Its bounds: a register tile of rows, a slice of columns, a few blocks of depth; and no more B than
// a few MB held per thread.
constexpr int64_t kPanelMinRows = 6, kPanelMinColumns = 16, kPanelMinDepth = 16;
constexpr int64_t kPanelMaxUnpacked = int64_t{1} << 20;

// Sets the calling thread's OpenMP width (which sizes oneDNN's team) to one for its lifetime, then
// restores the caller's.
class SerialOneDnn {
public:
    SerialOneDnn();
    ~SerialOneDnn();
    SerialOneDnn(const SerialOneDnn &) = delete;
    SerialOneDnn &operator=(const SerialOneDnn &) = delete;

private:
    int saved_;
};

// Products below this many multiply-adds go straight to sgemm: compiling a primitive (about a
// millisecond) and its setup per call would cost more than they save.
constexpr int64_t kPrimitiveMinWork = int64_t{1} << 24;

} // namespace platform::dsp
