#pragma once
#include <cstdint>

namespace platform::dsp {

// Our own kernel for products by a weight packed in panels (see ProductPrimitives.h), for CPUs on
// which oneDNN has no blocked-register kernel (AVX2 without AVX-512): its sgemm repacks the whole
// weight on every call and reaches about three quarters of the FMA peak on the short products of a
// speech window.

// Whether this CPU runs the kernel (AVX2 and FMA, within the vector cap).
bool panelProductsAvailable();

// Writes W (stored row-major as [n, k] when `storedTransposed`, else as [k, n], with `ld` values
// from one stored row to the next) into `target` in the kernel's layout: panels of kPackedPanel
// columns with k rounded up to kPackedRowBlock, as oneDNN's, but each panel made of slices of 16
// columns, one after another, each holding all of k. Padding is zeroed.
void packPanels(const float *w, int64_t k, int64_t n, bool storedTransposed, int64_t ld, float *target);

// Row-major C[m, cols] = op(A)[m, k] * W (+ bias[cols] when not null) for `cols` columns of an
// operand packed by packPanels, starting at `packed` (the first of its panels). Runs on the calling thread
// alone; every value's sum runs over k in the same order however the product is split.
void runPanelProduct(bool transA, int64_t m, int64_t k, int64_t cols, const float *a, int64_t lda,
                     const float *packed, const float *bias, float *c, int64_t ldc);

} // namespace platform::dsp
