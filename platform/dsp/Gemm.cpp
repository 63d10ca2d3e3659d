#include "platform/dsp/Gemm.h"

#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/IsaCap.h"
#include "platform/dsp/PackedWeight.h"
#include "platform/dsp/ProductPrimitives.h"

#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform::dsp {

namespace {

// Slices of a split start on multiples of this (one AVX-512 register of floats).
constexpr int kAlign = 16;
// The narrowest slice worth its own call, and how many slices each thread gets.
constexpr int kMinSlice = 64;
constexpr int kSlicesPerThread = 3;
// The fewest rows a part of a split by rows gets.
constexpr int64_t kMinRows = 32;
// Elements of A (the activations of a linear layer) above which repacking it per slice costs more
// than a cache's worth of traffic.
constexpr int64_t kLargeLeft = int64_t{1} << 18;

int64_t splitPoint(int64_t extent, int64_t part, int64_t parts) {
    if (part >= parts)
        return extent;
    const int64_t point = extent * part / parts;
    return std::min(extent, point / kAlign * kAlign);
}

[[noreturn]] void throwStatus(dnnl_status_t status) {
    throw std::runtime_error("matrix product failed (oneDNN status " +
                             std::to_string(static_cast<int>(status)) + ")");
}

void sgemmChecked(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a,
                  int64_t lda, const float *b, int64_t ldb, float beta, float *c, int64_t ldc) {
    if (alpha == 1.0f && beta == 0.0f &&
        runUnpackedPanelProduct(transA, transB, m, n, k, a, lda, b, ldb, c, ldc))
        return;
    if (alpha == 1.0f && (beta == 0.0f || beta == 1.0f) && m * n * k >= kPrimitiveMinWork &&
        runProductPrimitive(transA, transB, m, n, k, a, lda, b, ldb, beta == 1.0f, c, ldc))
        return;
    applyIsaCapToOneDnn();
    const dnnl_status_t status =
        dnnl_sgemm(transA ? 'T' : 'N', transB ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    if (status != dnnl_success)
        throwStatus(status);
}

} // namespace

void gemmSerial(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a,
                int64_t lda, const float *b, int64_t ldb, float beta, float *c, int64_t ldc) {
    if (m <= 0 || n <= 0)
        return;
    if (k <= 0) {
        for (int64_t r = 0; r < m; ++r) {
            float *row = c + r * ldc;
            for (int64_t j = 0; j < n; ++j)
                row[j] = beta == 0.0f ? 0.0f : row[j] * beta;
        }
        return;
    }
    const SerialOneDnn serial;
    sgemmChecked(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc) {
    gemm(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, GemmEpilogue{});
}

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc, const GemmEpilogue &epilogue) {
    if (m <= 0 || n <= 0)
        return;
    if (k <= 0) {
        for (int64_t r = 0; r < m; ++r) {
            float *row = c + r * ldc;
            for (int64_t j = 0; j < n; ++j)
                row[j] = beta == 0.0f ? 0.0f : row[j] * beta;
        }
        if (epilogue)
            epilogue(0, m, 0, n);
        return;
    }
    const int64_t work = m * n * k;
    const ComputeThreads::Claim claim(work);
    // oneDNN sizes its team from the calling thread's setting: one, so that small products stay on
    // the calling thread (bit-exact, no workers woken) and our split below does the threading.
    const SerialOneDnn serial;
    const int threads = claim.threads();
    if (threads <= 1) {
        sgemmChecked(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        if (epilogue)
            epilogue(0, m, 0, n);
        return;
    }
    // We split the product ourselves: along n (each slice packs only its own part of B, the weight
    // in a linear layer) or, for narrow outputs, along m. oneDNN's own split packs all of B in every
    // thread for the short m of a speech window and barely scales. A few slices per thread, taken
    // in turn, keep the others busy when one thread is descheduled on a loaded machine.
    const bool alongN = n >= int64_t{kMinSlice} * threads || n >= m;
    const int64_t extent = alongN ? n : m;
    // Every slice along n packs all of A again; once A outgrows a core's cache each repack streams
    // it from memory, so such products take fewer, wider slices.
    const int64_t minSlice = alongN && m * k > kLargeLeft ? 2 * kMinSlice : kMinSlice;
    const int64_t slices = std::min<int64_t>(int64_t{kSlicesPerThread} * threads, extent / minSlice);
    if (slices <= 1) {
        sgemmChecked(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        if (epilogue)
            epilogue(0, m, 0, n);
        return;
    }
    ComputeThreads::run(threads, slices, [&](int64_t slice) {
        const int64_t begin = splitPoint(extent, slice, slices), end = splitPoint(extent, slice + 1, slices);
        if (end <= begin)
            return;
        if (alongN) {
            const float *bPart = transB ? b + begin * ldb : b + begin;
            sgemmChecked(transA, transB, m, end - begin, k, alpha, a, lda, bPart, ldb, beta, c + begin, ldc);
            if (epilogue)
                epilogue(0, m, begin, end);
        } else {
            const float *aPart = transA ? a + begin : a + begin * lda;
            sgemmChecked(transA, transB, end - begin, n, k, alpha, aPart, lda, b, ldb, beta, c + begin * ldc,
                         ldc);
            if (epilogue)
                epilogue(begin, end, 0, n);
        }
    });
}

void gemmPacked(int64_t m, const float *a, int64_t lda, const PackedWeight &w, const float *bias, float *c,
                int64_t ldc, const GemmEpilogue &epilogue) {
    const int64_t n = w.n(), k = w.k();
    if (m <= 0)
        return;
    const ComputeThreads::Claim claim(m * n * k);
    const SerialOneDnn serial;
    const int threads = claim.threads();
    const int64_t panels = (n + PackedWeight::kPanel - 1) / PackedWeight::kPanel;
    // Parts are runs of whole panels (the packed layout keeps a panel's values together, so no
    // part copies the weight) by blocks of rows: a few parts per thread, taken in turn, keep every
    // thread busy to the end even when the panels are fewer than the threads or do not divide
    // among them. Rows are cut only then, since each block reads its panels again and is a
    // product shape of its own.
    const int64_t wanted = int64_t{kSlicesPerThread} * threads;
    const int64_t columnParts = std::min(panels, wanted);
    const bool panelsShareEvenly = panels >= wanted || panels % threads == 0;
    const int64_t rowParts = panelsShareEvenly ? 1
                                               : std::clamp<int64_t>((wanted + columnParts - 1) / columnParts,
                                                                     1, std::max<int64_t>(1, m / kMinRows));
    const int64_t parts = columnParts * rowParts;
    if (threads <= 1 || parts <= 1) {
        runPackedProduct(false, m, k, n, a, lda, w.fromColumn(0), bias, c, ldc);
        if (epilogue)
            epilogue(0, m, 0, n);
        return;
    }
    ComputeThreads::run(threads, parts, [&](int64_t part) {
        // Neighbouring parts share their panels, so threads running at once read the same weights.
        const int64_t column = part / rowParts, row = part % rowParts;
        const int64_t begin = panels * column / columnParts * PackedWeight::kPanel;
        const int64_t end = std::min(n, panels * (column + 1) / columnParts * PackedWeight::kPanel);
        const int64_t first = m * row / rowParts, last = m * (row + 1) / rowParts;
        if (end <= begin || last <= first)
            return;
        runPackedProduct(false, last - first, k, end - begin, a + first * lda, lda, w.fromColumn(begin),
                         bias ? bias + begin : nullptr, c + first * ldc + begin, ldc);
        if (epilogue)
            epilogue(first, last, begin, end);
    });
}

} // namespace platform::dsp
