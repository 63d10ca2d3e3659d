#include "platform/dsp/PanelProduct.h"

#include "platform/dsp/ProductPrimitives.h"
#include "platform/dsp/VectorLevel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

// Built with g++ only, as the other vector kernels: clang does not take the target pragma for the
// whole block, and its builds (the sanitizers') run the plain path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define HARKENER_PANEL_AVX2 1
#endif

namespace platform::dsp {

namespace panel_product {

// Register tile: kRows rows of A by kCols columns of W (two AVX2 registers), 12 accumulators.
constexpr int kRows = 6;
constexpr int kCols = 16;

// Rows in the tile that starts `tile` rows into a block of `rows`: whole tiles of kRows, but the
// last 7 to 11 rows make two tiles of 3 to 6, since a tile of one or two rows has too few sums in
// flight to cover the FMA latency.
int tileRows(int64_t rows, int64_t tile) {
    const int64_t left = rows - tile;
    return static_cast<int>(left > kRows && left < 2 * kRows ? (left + 1) / 2
                                                             : std::min<int64_t>(left, kRows));
}

// Rows [row, row + rows) of op(A) over depths [depth, depth + depths), in tiles as tileRows cuts
// them, each from `tile * depths` on: per k the tile's values side by side.
void packRows(bool transA, const float *a, int64_t lda, int64_t row, int64_t rows, int64_t depth,
              int64_t depths, float *out) {
    for (int64_t tile = 0; tile < rows;) {
        const int count = tileRows(rows, tile);
        float *t = out + tile * depths;
        // Written in order, k by k: the stores run along the packed block.
        for (int64_t p = 0; p < depths; ++p)
            for (int r = 0; r < count; ++r) {
                const int64_t i = row + tile + r;
                t[p * count + r] = transA ? a[(depth + p) * lda + i] : a[i * lda + depth + p];
            }
        tile += count;
    }
}

// Where the column `col` (a multiple of kCols) starts in our layout: each panel of kPackedPanel
// columns holds its slices of kCols columns one after another, each all k rows of kCols values.
const float *sliceAt(const float *packed, int64_t paddedK, int64_t col) {
    return packed + col / kPackedPanel * paddedK * kPackedPanel + col % kPackedPanel * paddedK;
}

#ifdef HARKENER_PANEL_AVX2
#pragma GCC push_options
#pragma GCC target("avx2,fma")

// A block of kDepth values of k keeps one tile's slice of W (16 KB) in L1 while every row tile
// passes over it; kBlockRows rows of A packed for that depth (192 KB) stay in L2.
constexpr int64_t kDepth = 256;
constexpr int64_t kBlockRows = 192;
// Up to this many values of A (4 MB) are packed once for the whole product, and the columns then
// run in chunks of kChunkColumns: C [188, 256] is 188 KB, which stays in L2 beside A's block.
constexpr int64_t kWholeLeft = int64_t{1} << 20;
constexpr int64_t kChunkColumns = 256;

// Values [p, p + 8) of eight rows `src`, turned: run q (the rows' value p + q side by side) stored
// whole at out + q * stride, in order of q, so a stride below 8 leaves each run's tail to the next.
void storeTransposed8x8(const float *const src[8], int64_t p, float *out, int64_t stride) {
    const __m256 r0 = _mm256_loadu_ps(src[0] + p), r1 = _mm256_loadu_ps(src[1] + p),
                 r2 = _mm256_loadu_ps(src[2] + p), r3 = _mm256_loadu_ps(src[3] + p),
                 r4 = _mm256_loadu_ps(src[4] + p), r5 = _mm256_loadu_ps(src[5] + p),
                 r6 = _mm256_loadu_ps(src[6] + p), r7 = _mm256_loadu_ps(src[7] + p);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1),
                 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3),
                 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5),
                 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE),
                 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE),
                 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE),
                 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(out + stride, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(out + 2 * stride, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(out + 3 * stride, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(out + 4 * stride, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(out + 5 * stride, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(out + 6 * stride, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(out + 7 * stride, _mm256_permute2f128_ps(u3, u7, 0x31));
}

// packRows for A stored by rows: eight values of k from each row at a time, turned by an 8x8
// transpose (rows beyond the tile repeat its first); each run's tail is overwritten by the next,
// the last one's lies past the block: `out` needs 8 values of room past it.
void packRowsAvx2(const float *a, int64_t lda, int64_t row, int64_t rows, int64_t depth, int64_t depths,
                  float *out) {
    for (int64_t tile = 0; tile < rows;) {
        const int count = tileRows(rows, tile);
        float *t = out + tile * depths;
        const float *src[8];
        for (int r = 0; r < 8; ++r)
            src[r] = a + (row + tile + (r < count ? r : 0)) * lda + depth;
        int64_t p = 0;
        for (; p + 8 <= depths; p += 8)
            storeTransposed8x8(src, p, t + p * count, count);
        for (; p < depths; ++p)
            for (int r = 0; r < count; ++r)
                t[p * count + r] = src[r][p];
        tile += count;
    }
}

// A whole slice of 16 columns from W stored as [n, k] (a linear layer's weight, or the keys of
// attention): two 8x8 transposes per 8 values of k.
void packSliceTransposedAvx2(const float *w, int64_t ld, int64_t k, float *slice) {
    for (int half = 0; half < 2; ++half) {
        const float *src[8];
        for (int r = 0; r < 8; ++r)
            src[r] = w + (half * 8 + r) * ld;
        int64_t p = 0;
        for (; p + 8 <= k; p += 8)
            storeTransposed8x8(src, p, slice + p * kCols + half * 8, kCols);
        for (; p < k; ++p)
            for (int r = 0; r < 8; ++r)
                slice[p * kCols + half * 8 + r] = src[r][p];
    }
}

// C[Rows, 16] (+)= A tile * W slice (+ bias): `a` holds Rows values per k, `w` kCols.
template <int Rows>
void tileProduct(int64_t depths, const float *a, const float *w, float *c, int64_t ldc, bool accumulate,
                 const float *bias) {
    __m256 low[Rows], high[Rows];
    if (accumulate)
        for (int r = 0; r < Rows; ++r)
            _mm_prefetch(reinterpret_cast<const char *>(c + r * ldc), _MM_HINT_T0);
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r)
        low[r] = high[r] = _mm256_setzero_ps();
        // Two values of k per pass halve the loop's own work; four gain nothing more.
#pragma GCC unroll 2
    for (int64_t p = 0; p < depths; ++p) {
        const __m256 w0 = _mm256_loadu_ps(w + p * kCols), w1 = _mm256_loadu_ps(w + p * kCols + 8);
        const float *ap = a + p * Rows;
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            const __m256 v = _mm256_broadcast_ss(ap + r);
            low[r] = _mm256_fmadd_ps(v, w0, low[r]);
            high[r] = _mm256_fmadd_ps(v, w1, high[r]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r) {
        float *row = c + r * ldc;
        if (accumulate) {
            low[r] = _mm256_add_ps(low[r], _mm256_loadu_ps(row));
            high[r] = _mm256_add_ps(high[r], _mm256_loadu_ps(row + 8));
        }
        if (bias) {
            low[r] = _mm256_add_ps(low[r], _mm256_loadu_ps(bias));
            high[r] = _mm256_add_ps(high[r], _mm256_loadu_ps(bias + 8));
        }
        _mm256_storeu_ps(row, low[r]);
        _mm256_storeu_ps(row + 8, high[r]);
    }
}

using TileProduct = void (*)(int64_t, const float *, const float *, float *, int64_t, bool, const float *);
constexpr TileProduct kTileProducts[kRows + 1] = {
    nullptr, tileProduct<1>, tileProduct<2>, tileProduct<3>, tileProduct<4>, tileProduct<5>, tileProduct<6>};

void panelProductAvx2(bool transA, int64_t m, int64_t k, int64_t cols, const float *a, int64_t lda,
                      const float *packed, const float *bias, float *c, int64_t ldc) {
    const int64_t paddedK = (k + kPackedRowBlock - 1) / kPackedRowBlock * kPackedRowBlock;
    // With all of A packed up front, the columns run in chunks whose part of C stays in L2 over
    // every block of k; otherwise all columns pass per block of k and C is read again from further
    // away each time.
    const bool wholeA = m * k <= kWholeLeft;
    const int64_t chunk = wholeA ? kChunkColumns : cols;
    // Each block of rows [row, row + rows) holds its blocks of k one after another, the block at
    // `depth` from row * k + depth * rows on (or the only one, at 0, when A is packed per block).
    thread_local std::vector<float> rowsPacked;
    rowsPacked.resize(static_cast<std::size_t>((wholeA ? m * k : kBlockRows * std::min(k, kDepth)) + 8));
    const auto pack = [&](int64_t row, int64_t rows, int64_t depth, int64_t depths, float *out) {
        // A by rows, as a linear layer's activations, is packed with vector transposes: packing
        // value by value took a few per cent of a product.
        if (transA)
            packRows(transA, a, lda, row, rows, depth, depths, out);
        else
            packRowsAvx2(a, lda, row, rows, depth, depths, out);
    };
    if (wholeA)
        for (int64_t row = 0; row < m; row += kBlockRows)
            for (int64_t depth = 0; depth < k; depth += kDepth) {
                const int64_t rows = std::min(kBlockRows, m - row);
                pack(row, rows, depth, std::min(kDepth, k - depth),
                     rowsPacked.data() + row * k + depth * rows);
            }
    alignas(32) float edge[kRows * kCols];
    alignas(32) float edgeBias[kCols];
    for (int64_t first = 0; first < cols; first += chunk) {
        const int64_t end = std::min(cols, first + chunk);
        for (int64_t depth = 0; depth < k; depth += kDepth) {
            const int64_t depths = std::min(kDepth, k - depth);
            const bool accumulate = depth > 0, last = depth + depths >= k;
            for (int64_t row = 0; row < m; row += kBlockRows) {
                const int64_t rows = std::min(kBlockRows, m - row);
                const int64_t tiles = (rows + kRows - 1) / kRows;
                const float *rowsA = rowsPacked.data();
                if (wholeA)
                    rowsA += row * k + depth * rows;
                else
                    pack(row, rows, depth, depths, rowsPacked.data());
                for (int64_t col = first; col < end; col += kCols) {
                    const int64_t width = std::min<int64_t>(kCols, cols - col);
                    const float *slice = sliceAt(packed, paddedK, col) + depth * kCols;
                    // The slice used next, fetched a few lines per tile while this one is used:
                    // the next columns, else the chunk's first at the next block of k.
                    const float *nextSlice = nullptr;
                    if (col + kCols < end)
                        nextSlice = sliceAt(packed, paddedK, col + kCols) + depth * kCols;
                    else if (depth + depths < k)
                        nextSlice = sliceAt(packed, paddedK, first) + (depth + depths) * kCols;
                    else if (end < cols)
                        nextSlice = sliceAt(packed, paddedK, end);
                    const char *next = reinterpret_cast<const char *>(nextSlice);
                    const int64_t nextLines = depths * kCols * int64_t{sizeof(float)} / 64;
                    const int64_t linesPerTile = (nextLines + tiles - 1) / tiles;
                    const float *b = last && bias ? bias + col : nullptr;
                    if (b && width < kCols) {
                        std::memset(edgeBias, 0, sizeof(edgeBias));
                        std::memcpy(edgeBias, b, static_cast<std::size_t>(width) * sizeof(float));
                        b = edgeBias;
                    }
                    for (int64_t tile = 0, fetched = 0, count = 0; tile < rows; tile += count) {
                        if (next)
                            for (int64_t l = 0; l < linesPerTile && fetched < nextLines; ++l, ++fetched)
                                _mm_prefetch(next + fetched * 64, _MM_HINT_T0);
                        count = tileRows(rows, tile);
                        const float *at = rowsA + tile * depths;
                        float *ct = c + (row + tile) * ldc + col;
                        if (width == kCols) {
                            kTileProducts[count](depths, at, slice, ct, ldc, accumulate, b);
                            continue;
                        }
                        // The last columns go through a full-width tile of their own.
                        for (int r = 0; r < count; ++r)
                            if (accumulate)
                                std::memcpy(edge + r * kCols, ct + r * ldc,
                                            static_cast<std::size_t>(width) * sizeof(float));
                        kTileProducts[count](depths, at, slice, edge, kCols, accumulate, b);
                        for (int r = 0; r < count; ++r)
                            std::memcpy(ct + r * ldc, edge + r * kCols,
                                        static_cast<std::size_t>(width) * sizeof(float));
                    }
                }
            }
        }
    }
}

#pragma GCC pop_options
#endif

} // namespace panel_product

using panel_product::kCols;
using panel_product::sliceAt;

bool panelProductsAvailable() {
#ifdef HARKENER_PANEL_AVX2
    return vectorLevel() != VectorLevel::Generic;
#else
    return false;
#endif
}

void packPanels(const float *w, int64_t k, int64_t n, bool storedTransposed, int64_t ld, float *target) {
    const int64_t paddedK = (k + kPackedRowBlock - 1) / kPackedRowBlock * kPackedRowBlock;
    const int64_t paddedN = (n + kPackedPanel - 1) / kPackedPanel * kPackedPanel;
    for (int64_t col = 0; col < paddedN; col += kCols) {
        float *slice = target + (sliceAt(target, paddedK, col) - target);
        const int64_t width = std::clamp<int64_t>(n - col, 0, kCols);
        if (width < kCols)
            std::memset(slice, 0, static_cast<std::size_t>(paddedK * kCols) * sizeof(float));
        else
            std::memset(slice + k * kCols, 0,
                        static_cast<std::size_t>((paddedK - k) * kCols) * sizeof(float));
#ifdef HARKENER_PANEL_AVX2
        if (storedTransposed && width == kCols && cpuVectorLevel() != VectorLevel::Generic) {
            panel_product::packSliceTransposedAvx2(w + col * ld, ld, k, slice);
            continue;
        }
#endif
        // Read along the stored rows.
        if (storedTransposed)
            for (int64_t j = 0; j < width; ++j)
                for (int64_t p = 0; p < k; ++p)
                    slice[p * kCols + j] = w[(col + j) * ld + p];
        else
            for (int64_t p = 0; p < k; ++p)
                std::memcpy(slice + p * kCols, w + p * ld + col,
                            static_cast<std::size_t>(width) * sizeof(float));
    }
}

void runPanelProduct(bool transA, int64_t m, int64_t k, int64_t cols, const float *a, int64_t lda,
                     const float *packed, const float *bias, float *c, int64_t ldc) {
    if (m <= 0 || cols <= 0)
        return;
#ifdef HARKENER_PANEL_AVX2
    if (cpuVectorLevel() != VectorLevel::Generic) {
        panel_product::panelProductAvx2(transA, m, k, cols, a, lda, packed, bias, c, ldc);
        return;
    }
#endif
    // Packed for the vector kernel and then capped below it (tests): the same sums in plain code.
    const int64_t paddedK = (k + kPackedRowBlock - 1) / kPackedRowBlock * kPackedRowBlock;
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < cols; ++j) {
            const float *slice = sliceAt(packed, paddedK, j / kCols * kCols) + j % kCols;
            float sum = 0.0f;
            for (int64_t p = 0; p < k; ++p)
                sum += (transA ? a[p * lda + i] : a[i * lda + p]) * slice[p * kCols];
            c[i * ldc + j] = bias ? sum + bias[j] : sum;
        }
}

} // namespace platform::dsp
