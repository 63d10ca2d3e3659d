// Matrix products, convolutions and the LSTM: the heavy lifting goes through oneDNN's sgemm.
#include "platform/coreml/Float16.h"
#include "platform/coreml/mil/Broadcast.h"
#include "platform/coreml/mil/ConvSetup.h"
#include "platform/coreml/mil/ElementwiseFusion.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/coreml/mil/ScratchSpace.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/Gemm.h"
#include "platform/dsp/PackedWeight.h"
#include "platform/dsp/ProductPrimitives.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace platform::coreml::mil {

using platform::dsp::ComputeThreads;
using platform::dsp::gemm;
using platform::dsp::GemmEpilogue;
using platform::dsp::gemmPacked;

namespace {

// Each finished block of the product, while still in cache: rounded to half precision when the
// product is declared fp16, then a following activation, whose result is rounded again. The
// product's outputs then hold their declared halves.
GemmEpilogue finishingEpilogue(OpContext &ctx, DataType type, float *y, int64_t n) {
    const bool half = type == DataType::F16;
    if (!ctx.epilogue && !half)
        return {};
    ctx.outputsHoldDeclaredHalves = half;
    const FusedLink *link = ctx.epilogue;
    return [link, half, y, n](int64_t rowBegin, int64_t rowEnd, int64_t colBegin, int64_t colEnd) {
        for (int64_t r = rowBegin; r < rowEnd; ++r)
            finishValues(link, half, y + r * n + colBegin, colEnd - colBegin);
    };
}

// x [..., k] times a weight packed at load, plus an optional bias row: one product over all rows.
void packedProduct(OpContext &ctx, const Tensor *bias) {
    const PackedWeight &w = *ctx.packedWeight;
    const Tensor x = ctx.require("x").asFloat();
    const int64_t k = w.k(), n = w.n();
    if (x.shape.empty() || x.shape.back() != k)
        ctx.fail("x " + shapeText(x.shape) + " does not match the weight's " + std::to_string(k) + " inputs");
    Tensor b;
    if (bias) {
        b = bias->asFloat();
        if (b.numel() != n)
            ctx.fail("bias has " + std::to_string(b.numel()) + " values for " + std::to_string(n) +
                     " outputs");
    }
    Shape shape = x.shape;
    shape.back() = n;
    const DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
    Tensor &out = ctx.makeOutput(0, type, shape);
    gemmPacked(x.numel() / k, x.f(), k, w, bias ? b.f() : nullptr, out.fw(), n,
               finishingEpilogue(ctx, type, out.fw(), n));
}

void linearKernel(OpContext &ctx) {
    if (ctx.packedWeight) {
        packedProduct(ctx, ctx.input("bias"));
        return;
    }
    const Tensor x = ctx.require("x").asFloat();
    const Tensor w = ctx.require("weight").asFloat();
    if (x.shape.empty())
        ctx.fail("x must have rank >= 1");
    if (w.shape.size() != 2 || w.shape[1] != x.shape.back()) {
        ctx.fail("weight " + shapeText(w.shape) + " does not match x " + shapeText(x.shape));
    }
    const int64_t k = w.shape[1], n = w.shape[0];
    const int64_t m = x.numel() / std::max<int64_t>(k, 1);
    Shape shape = x.shape;
    shape.back() = n;
    DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
    Tensor &out = ctx.makeOutput(0, type, shape);
    float *y = out.fw();
    const Tensor *bias = ctx.input("bias");
    float beta = 0.0f;
    if (bias) {
        const Tensor b = bias->asFloat();
        if (b.numel() != n)
            ctx.fail("bias has " + std::to_string(b.numel()) + " values for " + std::to_string(n) +
                     " outputs");
        // Rows filled on the shared threads: on one thread this copy holds up every product.
        const float *row = b.f();
        parallelRanges(m, n, [&](int64_t first, int64_t last) {
            for (int64_t r = first; r < last; ++r)
                std::memcpy(y + r * n, row, static_cast<std::size_t>(n) * 4);
        });
        beta = 1.0f;
    }
    // The weight [n, k] is read in its stored layout as the transposed right operand: no copy per
    // call, and as fast as a weight transposed at load (sgemm packs its operands either way).
    gemm(false, true, m, n, k, 1.0f, x.f(), k, w.f(), k, beta, y, n, finishingEpilogue(ctx, type, y, n));
}

// A matmul operand as the product reads it: the stored tensor with its logical shape and strides
// (a transpose folded into the product permutes the stored ones).
struct ProductOperand {
    Tensor t;
    Shape shape;
    std::vector<int64_t> strides;
};

ProductOperand productOperand(OpContext &ctx, const char *name, const char *permName) {
    ProductOperand o{ctx.require(name), {}, {}};
    o.shape = o.t.shape;
    o.strides = contiguousStrides(o.t.shape);
    if (!ctx.has(permName))
        return o;
    const std::vector<int64_t> perm = ctx.intsParam(permName);
    const int64_t rank = static_cast<int64_t>(o.t.shape.size());
    if (static_cast<int64_t>(perm.size()) != rank)
        ctx.fail("perm needs one entry per dimension");
    const std::vector<int64_t> stored = o.strides;
    std::vector<bool> seen(static_cast<std::size_t>(rank), false);
    for (std::size_t i = 0; i < perm.size(); ++i) {
        const auto p = static_cast<std::size_t>(ctx.axis(perm[i], rank));
        if (seen[p])
            ctx.fail("perm repeats an axis");
        seen[p] = true;
        o.shape[i] = o.t.shape[p];
        o.strides[i] = stored[p];
    }
    return o;
}

bool isPacked(const ProductOperand &o) {
    return o.strides == contiguousStrides(o.shape);
}

// The operand's elements copied into row-major order of its logical shape.
ProductOperand packedOperand(const ProductOperand &o) {
    if (isPacked(o))
        return o;
    ProductOperand packed{Tensor::make(o.t.dataType, o.shape), o.shape, contiguousStrides(o.shape)};
    const int64_t total = elementCount(o.shape);
    std::vector<int64_t> index(o.shape.size(), 0);
    int64_t at = 0;
    for (int64_t e = 0; e < total; ++e) {
        if (o.t.floats)
            packed.t.floats[static_cast<std::size_t>(e)] = o.t.floats[static_cast<std::size_t>(at)];
        else
            packed.t.ints[static_cast<std::size_t>(e)] = o.t.ints[static_cast<std::size_t>(at)];
        for (std::size_t d = o.shape.size(); d-- > 0;) {
            at += o.strides[d];
            if (++index[d] < o.shape[d])
                break;
            at -= o.strides[d] * o.shape[d];
            index[d] = 0;
        }
    }
    return packed;
}

// How a [rows, cols] matrix with strides (rowStride, colStride) reaches sgemm: stored row-major
// with leading dimension `ld`, or as its transpose stored so. Not `fits` when neither stride is one.
struct MatrixLayout {
    bool fits = false;
    bool transposed = false;
    int64_t ld = 1;
};

MatrixLayout matrixLayout(int64_t rows, int64_t cols, int64_t rowStride, int64_t colStride) {
    if ((cols == 1 || colStride == 1) && (rows == 1 || rowStride >= cols))
        return {true, false, std::max<int64_t>(rows == 1 ? cols : rowStride, 1)};
    if ((rows == 1 || rowStride == 1) && (cols == 1 || colStride >= rows))
        return {true, true, std::max<int64_t>(cols == 1 ? rows : colStride, 1)};
    return {};
}

// The permutation of a transpose folded into the result ("out_perm"), empty when none.
std::vector<int64_t> resultPermutation(OpContext &ctx) {
    if (!ctx.has("out_perm"))
        return {};
    std::vector<int64_t> perm = ctx.intsParam("out_perm");
    std::vector<bool> seen(perm.size(), false);
    for (int64_t &p : perm) {
        p = ctx.axis(p, static_cast<int64_t>(perm.size()));
        if (seen[static_cast<std::size_t>(p)])
            ctx.fail("perm repeats an axis");
        seen[static_cast<std::size_t>(p)] = true;
    }
    return perm;
}

// Writes the product; returns whether it wrote the result in the layout of `outPerm` (else the
// result is in its own layout).
bool matmulProduct(OpContext &ctx, const std::vector<int64_t> &outPerm);

void matmulKernel(OpContext &ctx) {
    const std::vector<int64_t> outPerm = resultPermutation(ctx);
    if (matmulProduct(ctx, outPerm) || outPerm.empty())
        return;
    Tensor &result = ctx.outputs[0];
    if (outPerm.size() != result.shape.size())
        ctx.fail("perm needs one entry per dimension");
    const std::vector<int64_t> stored = contiguousStrides(result.shape);
    ProductOperand view{result, {}, {}};
    for (int64_t p : outPerm) {
        view.shape.push_back(result.shape[static_cast<std::size_t>(p)]);
        view.strides.push_back(stored[static_cast<std::size_t>(p)]);
    }
    result = packedOperand(view).t;
}

bool matmulProduct(OpContext &ctx, const std::vector<int64_t> &outPerm) {
    if (ctx.packedWeight) {
        // Only a 2-D constant y read in its stored layout is packed: x's leading dimensions are
        // the batch, read as stacked rows, and a rank-1 x gives a rank-1 result.
        packedProduct(ctx, nullptr);
        return false;
    }
    ProductOperand xo = productOperand(ctx, "x", "x_perm");
    ProductOperand yo = productOperand(ctx, "y", "y_perm");
    if (xo.shape.empty() || yo.shape.empty())
        ctx.fail("operands must have rank >= 1");
    const bool tx = ctx.boolParam("transpose_x", false);
    const bool ty = ctx.boolParam("transpose_y", false);
    const bool integer = xo.t.isIntStorage() && yo.t.isIntStorage();
    if (integer) {
        xo = packedOperand(xo);
        yo = packedOperand(yo);
    } else {
        xo.t = xo.t.asFloat();
        yo.t = yo.t.asFloat();
    }
    Shape xs = xo.shape, ys = yo.shape;
    std::vector<int64_t> xStr = xo.strides, yStr = yo.strides;
    const bool xVector = xs.size() == 1, yVector = ys.size() == 1;
    if (xVector && tx)
        ctx.fail("transpose_x on a rank-1 operand");
    if (yVector && ty)
        ctx.fail("transpose_y on a rank-1 operand");
    if (xVector) {
        xs.insert(xs.begin(), 1);
        xStr.insert(xStr.begin(), xs[1]);
    }
    if (yVector) {
        ys.push_back(1);
        yStr.push_back(1);
    }
    const int64_t m = tx ? xs[xs.size() - 1] : xs[xs.size() - 2];
    const int64_t kx = tx ? xs[xs.size() - 2] : xs[xs.size() - 1];
    const int64_t ky = ty ? ys[ys.size() - 1] : ys[ys.size() - 2];
    const int64_t n = ty ? ys[ys.size() - 2] : ys[ys.size() - 1];
    if (kx != ky)
        ctx.fail("inner dimensions differ: " + shapeText(xo.shape) + " x " + shapeText(yo.shape));
    const Shape xb(xs.begin(), xs.end() - 2), yb(ys.begin(), ys.end() - 2);
    const Shape batch = broadcastShapes(xb, yb, ctx);
    Shape outShape = batch;
    if (!xVector)
        outShape.push_back(m);
    if (!yVector)
        outShape.push_back(n);
    DataType type = integer ? DataType::I32 : (isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32);
    // A folded transpose that keeps each matrix's rows as rows: every matrix is written straight
    // into the permuted layout, rows `ldc` apart.
    const std::size_t rank = outShape.size();
    const bool permuted = !outPerm.empty() && !integer && !xVector && !yVector && outPerm.size() == rank &&
                          outPerm.back() == static_cast<int64_t>(rank) - 1;
    Shape storedShape = outShape;
    std::vector<int64_t> outStrides = contiguousStrides(outShape);
    if (permuted) {
        for (std::size_t i = 0; i < rank; ++i)
            storedShape[i] = outShape[static_cast<std::size_t>(outPerm[i])];
        const std::vector<int64_t> stored = contiguousStrides(storedShape);
        for (std::size_t i = 0; i < rank; ++i)
            outStrides[static_cast<std::size_t>(outPerm[i])] = stored[i];
    }
    Tensor &out = ctx.makeOutput(0, type, storedShape);
    const int64_t batchCount = elementCount(batch);
    const int64_t oMat = m * n;
    const int64_t ldc = permuted ? outStrides[rank - 2] : n;
    std::vector<int64_t> outOff(static_cast<std::size_t>(batchCount));
    for (int64_t b = 0; b < batchCount; ++b) {
        int64_t rem = b, off = 0;
        for (std::size_t d = batch.size(); d-- > 0;) {
            off += rem % batch[d] * outStrides[d];
            rem /= batch[d];
        }
        outOff[static_cast<std::size_t>(b)] = permuted ? off : b * oMat;
    }
    // Each float operand's matrices as sgemm reads them; strides that fit no layout are packed.
    auto layoutOf = [&](ProductOperand &o, const Shape &dims, std::vector<int64_t> &strides) {
        const std::size_t r = dims.size() - 2;
        MatrixLayout layout = matrixLayout(dims[r], dims[r + 1], strides[r], strides[r + 1]);
        if (!layout.fits) {
            o = packedOperand(o);
            strides = contiguousStrides(dims);
            layout = matrixLayout(dims[r], dims[r + 1], strides[r], strides[r + 1]);
        }
        return layout;
    };
    MatrixLayout xl, yl;
    if (!integer) {
        xl = layoutOf(xo, xs, xStr);
        yl = layoutOf(yo, ys, yStr);
    }
    // Offsets of each batch's matrices (broadcast batch dims repeat a matrix).
    std::vector<int64_t> xOff(static_cast<std::size_t>(batchCount)),
        yOff(static_cast<std::size_t>(batchCount));
    for (int64_t b = 0; b < batchCount; ++b) {
        int64_t rem = b, xoff = 0, yoff = 0;
        for (std::size_t d = batch.size(); d-- > 0;) {
            const int64_t i = rem % batch[d];
            rem /= batch[d];
            const std::size_t dx = d + xb.size() - batch.size(), dy = d + yb.size() - batch.size();
            if (d >= batch.size() - xb.size() && xb[dx] != 1)
                xoff += i * xStr[dx];
            if (d >= batch.size() - yb.size() && yb[dy] != 1)
                yoff += i * yStr[dy];
        }
        xOff[static_cast<std::size_t>(b)] = xoff;
        yOff[static_cast<std::size_t>(b)] = yoff;
    }
    if (integer) {
        const Tensor &x = xo.t, &y = yo.t;
        for (int64_t b = 0; b < batchCount; ++b) {
            const int32_t *a = x.i() + xOff[static_cast<std::size_t>(b)];
            const int32_t *c = y.i() + yOff[static_cast<std::size_t>(b)];
            int32_t *o = out.iw() + b * oMat;
            for (int64_t i = 0; i < m; ++i)
                for (int64_t j = 0; j < n; ++j) {
                    uint32_t sum = 0;
                    for (int64_t p = 0; p < kx; ++p) {
                        const int32_t av = tx ? a[p * m + i] : a[i * kx + p];
                        const int32_t cv = ty ? c[j * kx + p] : c[p * n + j];
                        sum += static_cast<uint32_t>(av) * static_cast<uint32_t>(cv);
                    }
                    o[i * n + j] = static_cast<int32_t>(sum);
                }
        }
        return false;
    }
    const bool transA = tx != xl.transposed, transB = ty != yl.transposed;
    const float *xf = xo.t.f(), *yf = yo.t.f();
    const bool yShared = std::all_of(yOff.begin(), yOff.end(), [](int64_t v) { return v == 0; });
    const bool xStackedRows = [&] {
        for (int64_t b = 0; b < batchCount; ++b)
            if (xOff[static_cast<std::size_t>(b)] != b * m * xl.ld)
                return false;
        return true;
    }();
    if (!transA && yShared && xStackedRows && !permuted) {
        // One weight for every batch: a single product with the batches stacked as rows.
        gemm(false, transB, m * batchCount, n, kx, 1.0f, xf, xl.ld, yf, yl.ld, 0.0f, out.fw(), n);
        return false;
    }
    auto product = [&](int64_t b) {
        gemm(transA, transB, m, n, kx, 1.0f, xf + xOff[static_cast<std::size_t>(b)], xl.ld,
             yf + yOff[static_cast<std::size_t>(b)], yl.ld, 0.0f,
             out.fw() + outOff[static_cast<std::size_t>(b)], ldc);
    };
    // Batches too small to split one by one (attention heads) run side by side instead, each on
    // one thread, so every batch is computed the same way at any width.
    const bool smallBatches = batchCount > 1 && ComputeThreads::wanted(m * n * kx) <= 1;
    const ComputeThreads::Claim claim(smallBatches ? m * n * kx * batchCount : 0);
    if (claim.threads() <= 1) {
        for (int64_t b = 0; b < batchCount; ++b)
            product(b);
        return permuted;
    }
    ComputeThreads::run(claim.threads(), batchCount, product);
    return permuted;
}

// Writes the unfolded input of output positions [first, first + count) of one group: row r of
// `col` (r = ((c * kD + kd) * kH + kh) * kW + kw, the order of the weight's values) holds the input
// value each position reads through that kernel tap, zero in the padding; rows are `ld` apart.
void unfoldPositions(const float *xg, const ConvDims &c, int64_t first, int64_t count, float *col,
                     int64_t ld) {
    const Dims3 &in3 = c.in, &k3 = c.kernel, &o3 = c.out, &s3 = c.stride, &d3 = c.dilation, &p3 = c.padBefore;
    const int64_t inSize = c.inSize(), Cig = c.Cin / c.groups;
    float *row = col;
    for (int64_t ci = 0; ci < Cig; ++ci)
        for (int64_t kd = 0; kd < k3[0]; ++kd)
            for (int64_t kh = 0; kh < k3[1]; ++kh)
                for (int64_t kw = 0; kw < k3[2]; ++kw, row += ld) {
                    const float *plane = xg + ci * inSize;
                    float *dst = row;
                    int64_t p = first;
                    const int64_t end = first + count;
                    while (p < end) {
                        // One run of positions along the innermost output dimension.
                        const int64_t ow0 = p % o3[2], oh = p / o3[2] % o3[1], od = p / (o3[2] * o3[1]);
                        const int64_t run = std::min(o3[2] - ow0, end - p);
                        const int64_t id = od * s3[0] - p3[0] + kd * d3[0];
                        const int64_t ih = oh * s3[1] - p3[1] + kh * d3[1];
                        if (id < 0 || id >= in3[0] || ih < 0 || ih >= in3[1]) {
                            std::fill(dst, dst + run, 0.0f);
                        } else {
                            const float *src = plane + (id * in3[1] + ih) * in3[2];
                            for (int64_t j = 0; j < run; ++j) {
                                const int64_t iw = (ow0 + j) * s3[2] - p3[2] + kw * d3[2];
                                dst[j] = iw >= 0 && iw < in3[2] ? src[iw] : 0.0f;
                            }
                        }
                        dst += run;
                        p += run;
                    }
                }
}

// Output positions per tile of a convolution by the plain product: the tile's unfolded input and
// its outputs stay within a core's L2 cache.
int64_t convColumnTile(int64_t rows, int64_t cog) {
    constexpr int64_t kTileFloats = int64_t{1} << 17;
    return std::clamp<int64_t>(kTileFloats / (rows + cog) / 16 * 16, 64, 4096);
}

// Grouped convolution as products per group of the weight [C_out, C_in/groups * kernel], already the
// left operand in its stored layout, by the unfolded input. Over many positions each tile of
// positions is unfolded, multiplied and given the bias and `finish` while still in cache, the tiles
// shared out over threads; a product's columns come out the same however they are split, so the
// tiles' width may follow the thread count.
void convByGemm(const float *x, const float *w, const float *bias, float *y, const ConvDims &c,
                bool pointwise, const FinishRow &finish, ScratchSpace &scratch) {
    const int64_t Cig = c.Cin / c.groups, Cog = c.Cout / c.groups;
    const int64_t inSize = c.inSize(), outSize = c.outSize();
    const int64_t rows = Cig * c.kernelSize();
    // Bias and finishing of rows [rowBegin, rowEnd) x positions [colBegin, colEnd) of a group.
    auto complete = [&](float *yg, const float *bg, int64_t rowBegin, int64_t rowEnd, int64_t colBegin,
                        int64_t colEnd) {
        for (int64_t r = rowBegin; r < rowEnd; ++r) {
            float *values = yg + r * outSize + colBegin;
            if (bg)
                platform::dsp::addScalar(values, bg[r], values, static_cast<std::size_t>(colEnd - colBegin));
            if (finish)
                finish(values, colEnd - colBegin);
        }
    };
    const int64_t tileColumns = convColumnTile(pointwise ? 0 : rows, Cog);
    if (outSize > tileColumns) {
        const ComputeThreads::Claim claim(c.N * c.Cout * outSize * rows);
        // Narrower tiles when there would be too few to keep every thread busy to the end.
        const int64_t images = c.N * c.groups;
        const int64_t wanted = (int64_t{4} * claim.threads() + images - 1) / images;
        const int64_t columns =
            std::clamp<int64_t>(((outSize + wanted - 1) / wanted + 15) / 16 * 16, 64, tileColumns);
        const int64_t tiles = (outSize + columns - 1) / columns;
        const int64_t parts = images * tiles;
        const auto colFloats = static_cast<std::size_t>(pointwise ? 0 : rows * columns);
        auto part = [&](int64_t index) {
            const int64_t tile = index % tiles, grp = index / tiles % c.groups, n = index / tiles / c.groups;
            const int64_t first = tile * columns, count = std::min(columns, outSize - first);
            const float *xg = x + (n * c.Cin + grp * Cig) * inSize;
            const float *source = xg + first;
            int64_t ld = inSize;
            ScratchSpace::Lease col;
            if (!pointwise) {
                col = scratch.lease(colFloats);
                unfoldPositions(xg, c, first, count, col.floats(), count);
                source = col.floats();
                ld = count;
            }
            float *yg = y + (n * c.Cout + grp * Cog) * outSize;
            platform::dsp::gemmSerial(false, false, Cog, count, rows, 1.0f, w + grp * Cog * rows, rows,
                                      source, ld, 0.0f, yg + first, outSize);
            if (bias || finish)
                complete(yg, bias ? bias + grp * Cog : nullptr, 0, Cog, first, first + count);
        };
        if (claim.threads() <= 1) {
            for (int64_t index = 0; index < parts; ++index)
                part(index);
            return;
        }
        if (!pointwise)
            scratch.reserve(claim.threads(), colFloats);
        ComputeThreads::run(claim.threads(), parts, part);
        return;
    }
    ScratchSpace::Lease col;
    if (!pointwise)
        col = scratch.lease(static_cast<std::size_t>(rows * outSize));
    for (int64_t n = 0; n < c.N; ++n) {
        for (int64_t grp = 0; grp < c.groups; ++grp) {
            const float *xg = x + (n * c.Cin + grp * Cig) * inSize;
            const float *source = xg;
            if (!pointwise) {
                unfoldPositions(xg, c, 0, outSize, col.floats(), outSize);
                source = col.floats();
            }
            float *yg = y + (n * c.Cout + grp * Cog) * outSize;
            const float *bg = bias ? bias + grp * Cog : nullptr;
            platform::dsp::GemmEpilogue epilogue;
            if (bg || finish)
                epilogue = [&](int64_t rowBegin, int64_t rowEnd, int64_t colBegin, int64_t colEnd) {
                    complete(yg, bg, rowBegin, rowEnd, colBegin, colEnd);
                };
            gemm(false, false, Cog, outSize, rows, 1.0f, w + grp * Cog * rows, rows, source, outSize, 0.0f,
                 yg, outSize, epilogue);
        }
    }
}

// Output positions per product of a convolution with a packed weight: the unfolded tile and the
// product's tile stay within about a core's L2 cache. Fixed by the shape alone, so every position
// is computed the same way at any thread count.
int64_t convTileRows(int64_t k, int64_t cog) {
    constexpr int64_t kTileFloats = int64_t{1} << 16;
    const int64_t rows = kTileFloats / (k + cog) / 16 * 16;
    return std::clamp<int64_t>(rows, 16, 512);
}

// Convolution with its weight packed at load as the right operand: tiles of output positions, each
// the product [positions, C_in/groups * kernel] x W^T of the group, written back channel-major
// while still in cache and finished there. Bias comes with the product.
void convByPackedWeight(const float *x, const PackedWeight &w, const float *bias, float *y, const ConvDims &c,
                        const FinishRow &finish, ScratchSpace &scratch) {
    const int64_t Cig = c.Cin / c.groups, Cog = c.Cout / c.groups, k = w.k();
    const int64_t inSize = c.inSize(), outSize = c.outSize();
    const int64_t rows = convTileRows(k, Cog);
    const int64_t tiles = (outSize + rows - 1) / rows;
    const int64_t parts = c.N * c.groups * tiles;
    const auto tileFloats = static_cast<std::size_t>(rows * (k + Cog));
    auto part = [&](int64_t index) {
        const int64_t tile = index % tiles, grp = index / tiles % c.groups, n = index / tiles / c.groups;
        const int64_t first = tile * rows, count = std::min(rows, outSize - first);
        const ScratchSpace::Lease lease = scratch.lease(tileFloats);
        float *product = lease.floats(), *col = product + count * Cog;
        // The positions' inputs unfolded as the dense transposed left operand (rows are taps,
        // columns positions), written and read along positions; oneDNN's fast kernels take no
        // wider strides for it, so even a pointwise input is copied.
        unfoldPositions(x + (n * c.Cin + grp * Cig) * inSize, c, first, count, col, count);
        platform::dsp::runPackedProduct(true, count, k, Cog, col, count, w.fromColumn(0, grp),
                                        bias ? bias + grp * Cog : nullptr, product, Cog);
        float *yg = y + (n * c.Cout + grp * Cog) * outSize + first;
        constexpr int64_t kBlock = 16;
        for (int64_t r0 = 0; r0 < count; r0 += kBlock)
            for (int64_t o = 0; o < Cog; ++o) {
                const int64_t r1 = std::min(count, r0 + kBlock);
                float *dst = yg + o * outSize;
                for (int64_t r = r0; r < r1; ++r)
                    dst[r] = product[r * Cog + o];
            }
        if (finish)
            for (int64_t o = 0; o < Cog; ++o)
                finish(yg + o * outSize, count);
    };
    const ComputeThreads::Claim claim(parts > 1 ? c.N * c.Cout * outSize * k : 0);
    const platform::dsp::SerialOneDnn serial;
    if (claim.threads() <= 1) {
        for (int64_t index = 0; index < parts; ++index)
            part(index);
        return;
    }
    scratch.reserve(claim.threads(), tileFloats);
    ComputeThreads::run(claim.threads(), parts, part);
}

// Output positions [first, last) along one dimension whose input position o * stride + offset lies
// inside [0, size).
std::pair<int64_t, int64_t> positionsInside(int64_t size, int64_t offset, int64_t stride, int64_t outputs) {
    const int64_t first = std::min(offset >= 0 ? 0 : (-offset + stride - 1) / stride, outputs);
    const int64_t last = size - offset <= 0 ? 0 : (size - offset + stride - 1) / stride;
    return {first, std::clamp(last, first, outputs)};
}

// Depthwise convolution (one input channel per group), summed in vector lanes that read every
// stride-th input directly. Every output adds its taps in kernel order from +0, skipping taps in
// the padding, then the bias, then `finish` (the rounding to the declared type and a fused
// activation) while the channel is in cache; channels are independent, so the split over threads
// does not change any result.
//
// A channel whose weights are all finite reads its input from a copy bordered with zeros wide
// enough for every tap: a padding tap then adds a zero product, which leaves a sum that started at
// +0 as it was (such a sum is never -0), so each whole row takes the same taps. Any other channel
// sums each row's inside outputs in lanes and the few whose taps reach the padding one by one.
void depthwiseConv(const float *x, const float *w, const float *bias, float *y, const ConvDims &c,
                   const FinishRow &finish, ScratchSpace &scratch) {
    const Dims3 &in3 = c.in, &k3 = c.kernel, &o3 = c.out, &s3 = c.stride, &d3 = c.dilation, &p3 = c.padBefore;
    const int64_t Cin = c.Cin, Cout = c.Cout, Cog = Cout / Cin;
    const int64_t inSize = c.inSize(), outSize = c.outSize(), kSize = c.kernelSize();
    const int64_t planeCount = c.N * Cout;
    const int64_t stride = s3[2];
    // The bordered copy: per dimension the input positions from the first tap's to the last's.
    Dims3 low{}, padded{};
    for (std::size_t d = 0; d < 3; ++d) {
        const TapSpan span = tapSpan(c, d);
        low[d] = span.low;
        padded[d] = span.size;
    }
    const int64_t paddedSize = padded[0] * padded[1] * padded[2];
    // Outputs of a row whose every column tap lies inside the input.
    int64_t lo = 0, hi = o3[2];
    for (int64_t kw = 0; kw < k3[2]; ++kw) {
        const auto [first, last] = positionsInside(in3[2], kw * d3[2] - p3[2], stride, o3[2]);
        lo = std::max(lo, first);
        hi = std::min(hi, last);
    }
    hi = std::max(hi, lo);
    struct Taps {
        std::vector<const float *> rows, starts;
        std::vector<float> weights;
        std::vector<int64_t> offsets;
    };
    // Output rows per band: the band's input rows stay in the first-level cache while every output
    // channel of the input channel reads them, and its sums while they are completed.
    const int64_t bandRows = std::max<int64_t>(1, 512 / std::max<int64_t>(o3[2], 1));
    // Output channels [first, last) of input plane `xc` (all with finite weights) from its
    // zero-bordered copy, band by band; copies only ever write inside the border, so it is zeroed
    // once per lease. `fill` is the copy to fill first, or null when it holds `xc` already.
    auto bordered = [&](const float *xc, int64_t first, int64_t last, float *yFirst, float *copy, float *fill,
                        Taps &taps) {
        for (int64_t id = 0; fill && id < in3[0]; ++id)
            for (int64_t ih = 0; ih < in3[1]; ++ih)
                std::copy_n(xc + (id * in3[1] + ih) * in3[2], in3[2],
                            fill + ((id - low[0]) * padded[1] + ih - low[1]) * padded[2] - low[2]);
        taps.starts.resize(static_cast<std::size_t>(kSize));
        const auto inRowStride = static_cast<std::size_t>(s3[1] * padded[2]);
        for (int64_t od = 0; od < o3[0]; ++od)
            for (int64_t oh = 0; oh < o3[1]; oh += bandRows) {
                const int64_t rows = std::min(bandRows, o3[1] - oh);
                for (int64_t kd = 0; kd < k3[0]; ++kd)
                    for (int64_t kh = 0; kh < k3[1]; ++kh)
                        for (int64_t kw = 0; kw < k3[2]; ++kw)
                            taps.starts[static_cast<std::size_t>((kd * k3[1] + kh) * k3[2] + kw)] =
                                copy +
                                ((od * s3[0] - p3[0] + kd * d3[0] - low[0]) * padded[1] + oh * s3[1] +
                                 kh * d3[1] - p3[1] - low[1]) *
                                    padded[2] +
                                kw * d3[2] - p3[2] - low[2];
                const int64_t at = (od * o3[1] + oh) * o3[2];
                // Blocks of channels whose band sums stay in cache until completed.
                constexpr int64_t kChannelBlock = 16;
                for (int64_t c0 = first; c0 < last; c0 += kChannelBlock) {
                    const int64_t c1 = std::min(last, c0 + kChannelBlock);
                    float *out = yFirst + (c0 - first) * outSize + at;
                    platform::dsp::channelTapSums(
                        taps.starts.data(), w + c0 * kSize, static_cast<std::size_t>(kSize),
                        static_cast<std::size_t>(c1 - c0), static_cast<std::size_t>(stride),
                        static_cast<std::size_t>(rows), inRowStride, out, static_cast<std::size_t>(outSize),
                        static_cast<std::size_t>(o3[2]), static_cast<std::size_t>(o3[2]));
                    for (int64_t co = c0; co < c1; ++co)
                        completeSums(bias, finish, co, out + (co - c0) * outSize, rows * o3[2]);
                }
            }
    };
    // Sums of one channel row by row, skipping the taps in the padding.
    auto rowByRow = [&](const float *xc, const float *wc, float *yc, Taps &taps) {
        for (int64_t od = 0; od < o3[0]; ++od)
            for (int64_t oh = 0; oh < o3[1]; ++oh) {
                // The row's taps in kernel order: input row, weight and column offset.
                taps.rows.clear();
                taps.weights.clear();
                taps.offsets.clear();
                for (int64_t kd = 0; kd < k3[0]; ++kd) {
                    const int64_t id = od * s3[0] - p3[0] + kd * d3[0];
                    if (id < 0 || id >= in3[0])
                        continue;
                    for (int64_t kh = 0; kh < k3[1]; ++kh) {
                        const int64_t ih = oh * s3[1] - p3[1] + kh * d3[1];
                        if (ih < 0 || ih >= in3[1])
                            continue;
                        for (int64_t kw = 0; kw < k3[2]; ++kw) {
                            taps.rows.push_back(xc + (id * in3[1] + ih) * in3[2]);
                            taps.weights.push_back(wc[(kd * k3[1] + kh) * k3[2] + kw]);
                            taps.offsets.push_back(kw * d3[2] - p3[2]);
                        }
                    }
                }
                float *out = yc + (od * o3[1] + oh) * o3[2];
                const std::size_t count = taps.rows.size();
                taps.starts.resize(count);
                for (std::size_t t = 0; t < count; ++t)
                    taps.starts[t] = taps.rows[t] + lo * stride + taps.offsets[t];
                platform::dsp::tapSums(taps.starts.data(), taps.weights.data(), count,
                                       static_cast<std::size_t>(stride), 1, 0, out + lo, 0,
                                       static_cast<std::size_t>(hi - lo));
                auto edge = [&](int64_t ow) {
                    float sum = 0.0f;
                    for (std::size_t t = 0; t < count; ++t) {
                        const int64_t iw = ow * stride + taps.offsets[t];
                        if (iw >= 0 && iw < in3[2])
                            sum = sum + taps.rows[t][iw] * taps.weights[t];
                    }
                    out[ow] = sum;
                };
                for (int64_t ow = 0; ow < lo; ++ow)
                    edge(ow);
                for (int64_t ow = hi; ow < o3[2]; ++ow)
                    edge(ow);
            }
    };
    // Output planes [begin, end) (p = n * Cout + co). Runs of planes of one input channel with
    // finite weights share a copy (a first layer's many output channels come in a row); `held` is
    // the input plane the copy holds.
    auto planes = [&](int64_t begin, int64_t end, float *copy, const float *&held, Taps &taps) {
        for (int64_t p = begin; p < end;) {
            const int64_t n = p / Cout, co = p % Cout;
            const float *xc = x + (n * Cin + co / Cog) * inSize;
            const float *wc = w + co * kSize;
            float *yc = y + p * outSize;
            if (!std::all_of(wc, wc + kSize, [](float v) { return std::isfinite(v); })) {
                rowByRow(xc, wc, yc, taps);
                completeSums(bias, finish, co, yc, outSize);
                ++p;
                continue;
            }
            int64_t last = co + 1;
            const int64_t groupEnd = std::min(co / Cog * Cog + Cog, co + (end - p));
            while (last < groupEnd && std::all_of(w + last * kSize, w + (last + 1) * kSize,
                                                  [](float v) { return std::isfinite(v); }))
                ++last;
            bordered(xc, co, last, yc, copy, held == xc ? nullptr : copy, taps);
            held = xc;
            p += last - co;
        }
    };
    const auto copyFloats = static_cast<std::size_t>(paddedSize);
    const ComputeThreads::Claim claim(planeCount * outSize * kSize * kDirectLoopCost);
    if (claim.threads() <= 1) {
        const ScratchSpace::Lease lease = scratch.lease(copyFloats);
        std::fill_n(lease.floats(), copyFloats, 0.0f);
        Taps taps;
        const float *held = nullptr;
        planes(0, planeCount, lease.floats(), held, taps);
        return;
    }
    const int64_t parts = std::min<int64_t>(planeCount, int64_t{4} * claim.threads());
    scratch.reserve(claim.threads(), copyFloats);
    ComputeThreads::run(claim.threads(), parts, [&](int64_t part) {
        const ScratchSpace::Lease lease = scratch.lease(copyFloats);
        std::fill_n(lease.floats(), copyFloats, 0.0f);
        Taps taps;
        const float *held = nullptr;
        planes(planeCount * part / parts, planeCount * (part + 1) / parts, lease.floats(), held, taps);
    });
}

void convKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    const ConvSetup s = convSetup(ctx, x.shape);
    Tensor &out = ctx.makeOutput(0, s.type, s.outShape);
    if (ctx.packedWeight)
        convByPackedWeight(x.f(), *ctx.packedWeight, s.bias.f(), out.fw(), s.c, s.finish, ctx.workspace());
    else if (s.sumsTapsDirectly())
        depthwiseConv(x.f(), s.weight.f(), s.bias.f(), out.fw(), s.c, s.finish, ctx.workspace());
    else
        convByGemm(x.f(), s.weight.f(), s.bias.f(), out.fw(), s.c, s.pointwise, s.finish, ctx.workspace());
    ctx.outputsHoldDeclaredHalves = s.type == DataType::F16;
}

void convTransposeKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    const Tensor w = ctx.require("weight").asFloat();
    if (x.shape.size() < 3)
        ctx.fail("x must be [N, C, spatial...]");
    const int64_t groups = ctx.intParam("groups", 1);
    const int64_t N = x.shape[0], Cin = x.shape[1];
    if (w.shape.size() < 2 || w.shape[0] != Cin)
        ctx.fail("weight must be [C_in, C_out/groups, kernel...]");
    if (groups < 1 || Cin % groups != 0)
        ctx.fail("channels not divisible by groups");
    const int64_t Cog = w.shape[1], Cout = Cog * groups, Cig = Cin / groups;
    ConvGeometry g = convGeometry(ctx, x.shape, w.shape, true);
    std::vector<int64_t> outSpatial = g.out;
    if (ctx.has("output_shape")) {
        auto os = ctx.intsParam("output_shape");
        if (os.size() < g.out.size())
            ctx.fail("output_shape too short");
        outSpatial.assign(os.end() - static_cast<std::ptrdiff_t>(g.out.size()), os.end());
    }
    const auto in3 = lift(g.in, 1), k3 = lift(g.kernel, 1), s3 = lift(g.stride, 1), d3 = lift(g.dilation, 1),
               p3 = lift(g.padBefore, 0), o3 = lift(outSpatial, 1);
    std::array<int64_t, 3> full{};
    for (int i = 0; i < 3; ++i)
        full[i] = (in3[i] - 1) * s3[i] + (k3[i] - 1) * d3[i] + 1;
    Shape outShape{N, Cout};
    outShape.insert(outShape.end(), outSpatial.begin(), outSpatial.end());
    DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
    Tensor &out = ctx.makeOutput(0, type, outShape);
    const int64_t inSize = in3[0] * in3[1] * in3[2], kSize = k3[0] * k3[1] * k3[2];
    const int64_t fullSize = full[0] * full[1] * full[2], outSize = o3[0] * o3[1] * o3[2];
    const ScratchSpace::Lease colLease =
        ctx.workspace().lease(static_cast<std::size_t>(Cog * kSize * inSize));
    const ScratchSpace::Lease accLease = ctx.workspace().lease(static_cast<std::size_t>(Cog * fullSize));
    float *const col = colLease.floats(), *const acc = accLease.floats();
    const Tensor *biasIn = ctx.input("bias");
    const Tensor bias = biasIn ? biasIn->asFloat() : Tensor{};
    if (biasIn && bias.numel() != Cout)
        ctx.fail("bias size differs from output channels");
    for (int64_t n = 0; n < N; ++n) {
        for (int64_t grp = 0; grp < groups; ++grp) {
            const float *xg = x.f() + (n * Cin + grp * Cig) * inSize;
            const float *wg = w.f() + grp * Cig * Cog * kSize;
            gemm(true, false, Cog * kSize, inSize, Cig, 1.0f, wg, Cog * kSize, xg, inSize, 0.0f, col, inSize);
            std::fill(acc, acc + Cog * fullSize, 0.0f);
            for (int64_t co = 0; co < Cog; ++co)
                for (int64_t kd = 0; kd < k3[0]; ++kd)
                    for (int64_t kh = 0; kh < k3[1]; ++kh)
                        for (int64_t kw = 0; kw < k3[2]; ++kw) {
                            const float *c =
                                col + ((co * k3[0] + kd) * k3[1] * k3[2] + kh * k3[2] + kw) * inSize;
                            float *plane = acc + co * fullSize;
                            for (int64_t id = 0; id < in3[0]; ++id)
                                for (int64_t ih = 0; ih < in3[1]; ++ih)
                                    for (int64_t iw = 0; iw < in3[2]; ++iw) {
                                        const int64_t fd = id * s3[0] + kd * d3[0],
                                                      fh = ih * s3[1] + kh * d3[1],
                                                      fw = iw * s3[2] + kw * d3[2];
                                        plane[(fd * full[1] + fh) * full[2] + fw] +=
                                            c[(id * in3[1] + ih) * in3[2] + iw];
                                    }
                        }
            for (int64_t co = 0; co < Cog; ++co) {
                const int64_t channel = grp * Cog + co;
                const float b = biasIn ? bias.f()[channel] : 0.0f;
                float *o = out.fw() + (n * Cout + channel) * outSize;
                const float *plane = acc + co * fullSize;
                for (int64_t od = 0; od < o3[0]; ++od)
                    for (int64_t oh = 0; oh < o3[1]; ++oh)
                        for (int64_t ow = 0; ow < o3[2]; ++ow) {
                            const int64_t fd = od + p3[0], fh = oh + p3[1], fw = ow + p3[2];
                            const bool inside = fd < full[0] && fh < full[1] && fw < full[2];
                            o[(od * o3[1] + oh) * o3[2] + ow] =
                                (inside ? plane[(fd * full[1] + fh) * full[2] + fw] : 0.0f) + b;
                        }
            }
        }
    }
}

using Activation = float (*)(float);

float actSigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}
float actTanh(float v) {
    return std::tanh(v);
}
float actRelu(float v) {
    return v > 0 ? v : 0.0f;
}
float actLinear(float v) {
    return v;
}
float actHardSigmoid(float v) {
    return std::min(std::max(0.2f * v + 0.5f, 0.0f), 1.0f);
}

Activation activation(OpContext &ctx, const std::string &name, const char *fallback) {
    const std::string v = ctx.stringParam(name, std::string(fallback));
    if (v == "sigmoid")
        return actSigmoid;
    if (v == "tanh" || v == "scaled_tanh")
        return actTanh;
    if (v == "relu")
        return actRelu;
    if (v == "linear")
        return actLinear;
    if (v == "hard_sigmoid" || v == "sigmoid_hard")
        return actHardSigmoid;
    ctx.fail("unknown activation \"" + v + "\"");
}

struct LstmDirection {
    const float *wih;
    const float *whh;
    const float *bias;     // may be null
    const float *peephole; // may be null
};

// The work buffers of one direction: its states after each processing step and its last state.
struct LstmRun {
    float *steps; // [S, B, H]
    float *h;     // [B, H]
    float *c;     // [B, H]
};

// Runs one direction; writes h after each processing step into steps[k] (processing order). `pre`
// holds [S, B, 4H] values of work memory.
void runLstm(const LstmDirection &dir, const float *x, int64_t S, int64_t B, int64_t I, int64_t H,
             bool reverse, const float *h0, const float *c0, int64_t stateStride, Activation sig,
             Activation cellAct, Activation outAct, float clip, float *pre, const LstmRun &run) {
    const int64_t G = 4 * H;
    float *const h = run.h, *const c = run.c, *const steps = run.steps;
    for (int64_t r = 0; r < S * B; ++r) {
        float *row = pre + r * G;
        if (dir.bias)
            std::memcpy(row, dir.bias, static_cast<std::size_t>(G) * 4);
        else
            std::fill(row, row + G, 0.0f);
    }
    gemm(false, true, S * B, G, I, 1.0f, x, I, dir.wih, I, 1.0f, pre, G);
    for (int64_t b = 0; b < B; ++b) {
        std::memcpy(h + b * H, h0 + b * stateStride, static_cast<std::size_t>(H) * 4);
        std::memcpy(c + b * H, c0 + b * stateStride, static_cast<std::size_t>(H) * 4);
    }
    for (int64_t k = 0; k < S; ++k) {
        const int64_t t = reverse ? S - 1 - k : k;
        float *gates = pre + t * B * G;
        gemm(false, true, B, G, H, 1.0f, h, H, dir.whh, H, 1.0f, gates, G);
        for (int64_t b = 0; b < B; ++b) {
            float *gb = gates + b * G;
            float *cb = c + b * H;
            float *hb = h + b * H;
            for (int64_t j = 0; j < H; ++j) {
                const float pi = dir.peephole ? dir.peephole[j] : 0.0f;
                const float pf = dir.peephole ? dir.peephole[H + j] : 0.0f;
                const float po = dir.peephole ? dir.peephole[2 * H + j] : 0.0f;
                const float i = sig(gb[j] + pi * cb[j]);
                const float f = sig(gb[H + j] + pf * cb[j]);
                const float z = cellAct(gb[3 * H + j]);
                float cn = f * cb[j] + i * z;
                if (clip > 0)
                    cn = std::min(std::max(cn, -clip), clip);
                const float o = sig(gb[2 * H + j] + po * cn);
                cb[j] = cn;
                hb[j] = o * outAct(cn);
            }
        }
        std::memcpy(steps + k * B * H, h, static_cast<std::size_t>(B * H) * 4);
    }
}

void lstmKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    if (x.shape.size() != 3)
        ctx.fail("x must be [S, B, I]");
    const int64_t S = x.shape[0], B = x.shape[1], I = x.shape[2];
    const Tensor wih = ctx.require("weight_ih").asFloat();
    const Tensor whh = ctx.require("weight_hh").asFloat();
    if (wih.shape.size() != 2 || wih.shape[1] != I || wih.shape[0] % 4 != 0)
        ctx.fail("weight_ih must be [4H, I]");
    const int64_t H = wih.shape[0] / 4;
    if (whh.shape != Shape{4 * H, H})
        ctx.fail("weight_hh must be [4H, H]");
    const std::string direction = ctx.stringParam("direction", "forward");
    if (direction != "forward" && direction != "reverse" && direction != "bidirectional") {
        ctx.fail("unknown direction \"" + direction + "\"");
    }
    const int64_t D = direction == "bidirectional" ? 2 : 1;
    const Tensor h0 = ctx.require("initial_h").asFloat();
    const Tensor c0 = ctx.require("initial_c").asFloat();
    if (h0.numel() != B * D * H || c0.numel() != B * D * H)
        ctx.fail("initial states must be [B, D*H]");
    const bool sequence = ctx.boolParam("output_sequence", false);
    const Activation sig = activation(ctx, "recurrent_activation", "sigmoid");
    const Activation cellAct = activation(ctx, "cell_activation", "tanh");
    const Activation outAct = activation(ctx, "activation", "tanh");
    const float clip = ctx.has("clip") ? static_cast<float>(ctx.floatParam("clip")) : 0.0f;
    auto optionalVector = [&](const char *name, int64_t size) -> Tensor {
        const Tensor *t = ctx.input(name);
        if (!t)
            return {};
        Tensor f = t->asFloat();
        if (f.numel() != size)
            ctx.fail(std::string(name) + " has the wrong size");
        return f;
    };
    const Tensor bias = optionalVector("bias", 4 * H), peep = optionalVector("peephole", 3 * H);
    LstmDirection fwd{wih.f(), whh.f(), bias.f(), peep.f()};
    // Work memory: the input products of one direction at a time, then per direction its states.
    const int64_t perDirection = (S + 2) * B * H;
    const ScratchSpace::Lease work =
        ctx.workspace().lease(static_cast<std::size_t>(S * B * 4 * H + D * perDirection));
    float *const pre = work.floats();
    auto directionRun = [&](int64_t d) {
        float *base = pre + S * B * 4 * H + d * perDirection;
        return LstmRun{base, base + S * B * H, base + (S + 1) * B * H};
    };
    const LstmRun forward = directionRun(0), backward = directionRun(D - 1);
    runLstm(fwd, x.f(), S, B, I, H, direction == "reverse", h0.f(), c0.f(), D * H, sig, cellAct, outAct, clip,
            pre, forward);
    Tensor wihB, whhB, biasB, peepB;
    if (D == 2) {
        wihB = ctx.require("weight_ih_back").asFloat();
        whhB = ctx.require("weight_hh_back").asFloat();
        if (wihB.shape != wih.shape || whhB.shape != whh.shape)
            ctx.fail("backward weights differ in shape");
        biasB = optionalVector("bias_back", 4 * H);
        peepB = optionalVector("peephole_back", 3 * H);
        LstmDirection bwd{wihB.f(), whhB.f(), biasB.f(), peepB.f()};
        runLstm(bwd, x.f(), S, B, I, H, true, h0.f() + H, c0.f() + H, D * H, sig, cellAct, outAct, clip, pre,
                backward);
    }
    const int64_t rows = sequence ? S : 1;
    DataType type = isFloat(ctx.outputType(0)) ? ctx.outputType(0) : DataType::F32;
    Tensor &out = ctx.makeOutput(0, type, {rows, B, D * H});
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t b = 0; b < B; ++b) {
            float *dst = out.fw() + (r * B + b) * D * H;
            const int64_t fRow = sequence ? r : S - 1;
            if (S > 0)
                std::memcpy(dst, forward.steps + (fRow * B + b) * H, static_cast<std::size_t>(H) * 4);
            else
                std::memcpy(dst, forward.h + b * H, static_cast<std::size_t>(H) * 4);
            if (D == 2) {
                // The backward half is aligned to input time: step k consumed x[S-1-k].
                const int64_t bRow = sequence ? S - 1 - r : S - 1;
                if (S > 0)
                    std::memcpy(dst + H, backward.steps + (bRow * B + b) * H,
                                static_cast<std::size_t>(H) * 4);
                else
                    std::memcpy(dst + H, backward.h + b * H, static_cast<std::size_t>(H) * 4);
            }
        }
    }
    for (std::size_t k = 1; k < 3 && k < ctx.outputs.size(); ++k) {
        Tensor &state =
            ctx.makeOutput(k, isFloat(ctx.outputType(k)) ? ctx.outputType(k) : DataType::F32, {B, D * H});
        const float *f = k == 1 ? forward.h : forward.c;
        const float *bk = k == 1 ? backward.h : backward.c;
        for (int64_t b = 0; b < B; ++b) {
            std::memcpy(state.fw() + b * D * H, f + b * H, static_cast<std::size_t>(H) * 4);
            if (D == 2)
                std::memcpy(state.fw() + b * D * H + H, bk + b * H, static_cast<std::size_t>(H) * 4);
        }
    }
}

// gru (G = 3 gate blocks in r, o, z order) and rnn (G = 1). Single direction; rows of the sequence
// output are in processing order.
void recurrentKernel(OpContext &ctx, bool gru) {
    const Tensor x = ctx.require("x").asFloat();
    if (x.shape.size() != 3)
        ctx.fail("x must be [S, B, I]");
    const int64_t S = x.shape[0], B = x.shape[1], I = x.shape[2], G = gru ? 3 : 1;
    const Tensor wih = ctx.require("weight_ih").asFloat();
    const Tensor whh = ctx.require("weight_hh").asFloat();
    if (wih.shape.size() != 2 || wih.shape[1] != I || wih.shape[0] % G != 0)
        ctx.fail(gru ? "weight_ih must be [3H, I]" : "weight_ih must be [H, I]");
    const int64_t H = wih.shape[0] / G;
    if (whh.shape != Shape{G * H, H})
        ctx.fail(gru ? "weight_hh must be [3H, H]" : "weight_hh must be [H, H]");
    const std::string direction = ctx.stringParam("direction", "forward");
    if (direction != "forward" && direction != "reverse")
        ctx.fail("unknown direction \"" + direction + "\"");
    const Tensor h0 = ctx.require("initial_h").asFloat();
    if (h0.numel() != B * H)
        ctx.fail("initial_h must be [B, H]");
    if (gru && ctx.opset() < 18 && (ctx.has("reset_after") || ctx.has("input_bias")))
        ctx.fail("reset_after and input_bias need opset ios18");
    // Work memory: the biases, the state, one step's products and gates, and the states of every step.
    const int64_t GH = G * H;
    const ScratchSpace::Lease work =
        ctx.workspace().lease(static_cast<std::size_t>(4 * GH + 3 * H + (S + 1) * B * H));
    float *const bias = work.floats(), *const inputBias = bias + GH, *const xw = inputBias + GH,
                 *const hw = xw + GH, *const rh = hw + GH, *const r = rh + H, *const z = r + H,
                 *const h = z + H, *const steps = h + B * H;
    auto optionalVector = [&](const char *name, float *target) {
        const Tensor *t = ctx.input(name);
        if (!t) {
            std::fill(target, target + GH, 0.0f);
            return;
        }
        const Tensor f = t->asFloat();
        if (f.numel() != GH)
            ctx.fail(std::string(name) + " has the wrong size");
        std::copy(f.f(), f.f() + GH, target);
    };
    optionalVector("bias", bias);
    if (gru)
        optionalVector("input_bias", inputBias);
    const bool resetAfter = gru && ctx.boolParam("reset_after", false);
    const Activation sig = gru ? activation(ctx, "recurrent_activation", "sigmoid") : actSigmoid;
    const Activation act = activation(ctx, "activation", "tanh");
    const bool sequence = ctx.boolParam("output_sequence", false);
    std::copy(h0.f(), h0.f() + B * H, h);
    for (int64_t k = 0; k < S; ++k) {
        const int64_t t = direction == "reverse" ? S - 1 - k : k;
        for (int64_t b = 0; b < B; ++b) {
            const float *xt = x.f() + (t * B + b) * I;
            float *hb = h + b * H;
            for (int64_t g = 0; g < G * H; ++g) {
                double fromInput = 0, fromState = 0;
                for (int64_t i = 0; i < I; ++i)
                    fromInput += double(wih.f()[g * I + i]) * xt[i];
                for (int64_t j = 0; j < H; ++j)
                    fromState += double(whh.f()[g * H + j]) * hb[j];
                xw[g] = static_cast<float>(fromInput);
                hw[g] = static_cast<float>(fromState);
            }
            if (!gru) {
                for (int64_t j = 0; j < H; ++j)
                    hb[j] = act(xw[static_cast<std::size_t>(j)] + hw[static_cast<std::size_t>(j)] +
                                bias[static_cast<std::size_t>(j)]);
                continue;
            }
            for (int64_t j = 0; j < H; ++j) {
                const auto rj = static_cast<std::size_t>(j), zj = static_cast<std::size_t>(2 * H + j);
                r[rj] = sig(xw[rj] + hw[rj] + bias[rj] + inputBias[rj]);
                z[rj] = sig(xw[zj] + hw[zj] + bias[zj] + inputBias[zj]);
            }
            // Candidate: the reset gate applies to h before the recurrent product, or after it.
            for (int64_t j = 0; j < H; ++j) {
                const auto oj = static_cast<std::size_t>(H + j), rj = static_cast<std::size_t>(j);
                float pre;
                if (resetAfter) {
                    pre = xw[oj] + inputBias[oj] + r[rj] * (hw[oj] + bias[oj]);
                } else {
                    double rec = 0;
                    for (int64_t m = 0; m < H; ++m)
                        rec += double(whh.f()[(H + j) * H + m]) * r[static_cast<std::size_t>(m)] * hb[m];
                    pre = xw[oj] + static_cast<float>(rec) + bias[oj] + inputBias[oj];
                }
                rh[rj] = act(pre);
            }
            for (int64_t j = 0; j < H; ++j) {
                const auto rj = static_cast<std::size_t>(j);
                hb[j] = (1.0f - z[rj]) * rh[rj] + z[rj] * hb[j];
            }
        }
        std::copy(h, h + B * H, steps + k * B * H);
    }
    const int64_t rows = sequence ? S : 1;
    Tensor &out =
        ctx.makeOutput(0, isFloat(ctx.outputType(0)) ? ctx.outputType(0) : DataType::F32, {rows, B, H});
    for (int64_t r = 0; r < rows; ++r) {
        const float *src = S == 0 ? h : steps + (sequence ? r : S - 1) * B * H;
        std::memcpy(out.fw() + r * B * H, src, static_cast<std::size_t>(B * H) * 4);
    }
    if (ctx.outputs.size() > 1) {
        Tensor &last =
            ctx.makeOutput(1, isFloat(ctx.outputType(1)) ? ctx.outputType(1) : DataType::F32, {B, H});
        std::memcpy(last.fw(), h, static_cast<std::size_t>(B * H) * 4);
    }
}

// conv with a uint8 weight: "linear" = weight * quant_scale + quant_bias (per tensor or per output
// channel), "lut" = quant_scale is a palette of 2^nbits values indexed by the weight.
void convQuantizedKernel(OpContext &ctx) {
    const Tensor &w = ctx.require("weight");
    if (!w.isIntStorage() || w.shape.empty())
        ctx.fail("weight must be an integer tensor [C_out, ...]");
    const std::string type = ctx.stringParam("quantization_type");
    const Tensor scale = ctx.require("quant_scale").asFloat();
    Tensor dense = Tensor::make(DataType::F32, w.shape);
    const int64_t n = w.numel(), perChannel = n / std::max<int64_t>(w.shape[0], 1);
    if (type == "linear") {
        const Tensor bias = ctx.require("quant_bias").asFloat();
        auto pick = [&](const Tensor &p, int64_t k) {
            if (p.numel() == 1)
                return p.f()[0];
            if (p.numel() != w.shape[0])
                ctx.fail("quant_scale/quant_bias need one value or one per output channel");
            return p.f()[k / perChannel];
        };
        for (int64_t k = 0; k < n; ++k)
            dense.fw()[k] = static_cast<float>(w.i()[k]) * pick(scale, k) + pick(bias, k);
    } else if (type == "lut") {
        const int64_t bits = ctx.intParam("nbits", 8);
        if (bits < 1 || bits > 8 || scale.numel() != (int64_t{1} << bits))
            ctx.fail("quant_scale must hold 2^nbits palette values");
        for (int64_t k = 0; k < n; ++k) {
            const int32_t i = w.i()[k];
            if (i < 0 || i >= scale.numel())
                ctx.fail("palette index out of range");
            dense.fw()[k] = scale.f()[i];
        }
    } else {
        ctx.fail("unknown quantization_type \"" + type + "\"");
    }
    ctx.operands["weight"] = {&dense};
    convKernel(ctx);
}

} // namespace

void registerLinearKernels(KernelTable &t) {
    t["linear"] = linearKernel;
    t["matmul"] = matmulKernel;
    t["conv"] = convKernel;
    t["conv_transpose"] = convTransposeKernel;
    t["conv_quantized"] = convQuantizedKernel;
    t["lstm"] = lstmKernel;
    t["gru"] = [](OpContext &ctx) { recurrentKernel(ctx, true); };
    t["rnn"] = [](OpContext &ctx) { recurrentKernel(ctx, false); };
}

} // namespace platform::coreml::mil
