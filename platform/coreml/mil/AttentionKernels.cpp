// einsum (the two batched-product patterns) and scaled_dot_product_attention.
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/ScratchSpace.h"
#include "platform/coreml/mil/VectorMath.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/Gemm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::coreml::mil {

using platform::dsp::ComputeThreads;
using platform::dsp::gemm;
using platform::dsp::gemmSerial;

namespace {

// Letters of one equation term renumbered by first appearance over the whole equation.
std::vector<int> numbered(const std::string &term, std::string &seen) {
    std::vector<int> out;
    for (char c : term) {
        auto pos = seen.find(c);
        if (pos == std::string::npos) {
            seen.push_back(c);
            pos = seen.size() - 1;
        }
        out.push_back(static_cast<int>(pos));
    }
    return out;
}

void einsumKernel(OpContext &ctx) {
    const auto values = ctx.tuple("values");
    if (values.size() != 2)
        ctx.fail("values must hold exactly two tensors");
    if (!isFloat(values[0]->dataType) || values[0]->dataType != values[1]->dataType)
        ctx.fail("values must be fp16 or fp32 of one type");
    std::string equation;
    for (char c : ctx.stringParam("equation"))
        if (c != ' ')
            equation.push_back(c);
    const auto comma = equation.find(','), arrow = equation.find("->");
    if (comma == std::string::npos || arrow == std::string::npos || arrow < comma)
        ctx.fail("equation \"" + equation + "\" is not of the form a,b->c");
    std::string seen;
    const auto a = numbered(equation.substr(0, comma), seen);
    const auto b = numbered(equation.substr(comma + 1, arrow - comma - 1), seen);
    const auto c = numbered(equation.substr(arrow + 2), seen);
    const Tensor x = values[0]->asFloat(), y = values[1]->asFloat();
    const std::size_t rank = x.shape.size();
    const bool rank4 = a == std::vector<int>{0, 1, 2, 3} && b == std::vector<int>{0, 3, 2, 4} &&
                       c == std::vector<int>{0, 1, 2, 4};
    const bool rank3 =
        a == std::vector<int>{0, 1, 2} && b == std::vector<int>{2, 1, 3} && c == std::vector<int>{0, 1, 3};
    if (!(rank4 && rank == 4) && !(rank3 && rank == 3))
        ctx.fail("unsupported equation \"" + equation + "\" (only nchw,nwhu->nchu and chw,whr->chr)");
    if (y.shape.size() != rank)
        ctx.fail("operands differ in rank");
    // View both as [B, C, H, W1] x [B, W1, H, W2].
    Shape xs = x.shape, ys = y.shape;
    if (rank == 3) {
        xs.insert(xs.begin(), 1);
        ys.insert(ys.begin(), 1);
    }
    const int64_t C = xs[1], W1 = xs[3], W2 = ys[3];
    if (ys[1] != W1)
        ctx.fail("contracted dims differ: " + shapeText(x.shape) + " and " + shapeText(y.shape));
    auto joint = [&](int64_t p, int64_t q) {
        if (p != q && p != 1 && q != 1)
            ctx.fail("shapes " + shapeText(x.shape) + " and " + shapeText(y.shape) + " do not broadcast");
        return p == 1 ? q : p;
    };
    const int64_t B = joint(xs[0], ys[0]), H = joint(xs[2], ys[2]);
    Shape outShape{B, C, H, W2};
    if (rank == 3)
        outShape.erase(outShape.begin());
    Tensor &out = ctx.makeOutput(0, values[0]->dataType, outShape);
    for (int64_t bi = 0; bi < B; ++bi)
        for (int64_t h = 0; h < H; ++h) {
            const float *xp = x.f() + ((xs[0] == 1 ? 0 : bi) * C * xs[2] + (xs[2] == 1 ? 0 : h)) * W1;
            const float *yp = y.f() + ((ys[0] == 1 ? 0 : bi) * W1 * ys[2] + (ys[2] == 1 ? 0 : h)) * W2;
            float *op = out.fw() + (bi * C * H + h) * W2;
            gemm(false, false, C, W2, W1, 1.0f, xp, xs[2] * W1, yp, ys[2] * W2, 0.0f, op, H * W2);
        }
}

void attentionKernel(OpContext &ctx) {
    const Tensor &qIn = ctx.require("query");
    if (!isFloat(qIn.dataType) || ctx.require("key").dataType != qIn.dataType ||
        ctx.require("value").dataType != qIn.dataType)
        ctx.fail("query, key and value must be fp16 or fp32 of one type");
    const Tensor q = qIn.asFloat(), k = ctx.require("key").asFloat(), v = ctx.require("value").asFloat();
    const std::size_t rank = q.shape.size();
    if (rank < 3 || k.shape.size() != rank || v.shape.size() != rank)
        ctx.fail("query, key and value need one rank of at least 3");
    const Shape batch(q.shape.begin(), q.shape.end() - 2);
    if (!std::equal(batch.begin(), batch.end(), k.shape.begin()) ||
        !std::equal(batch.begin(), batch.end(), v.shape.begin()))
        ctx.fail("query, key and value differ in batch dims");
    const int64_t L = q.shape[rank - 2], E = q.shape[rank - 1], S = k.shape[rank - 2], EV = v.shape[rank - 1];
    if (k.shape[rank - 1] != E || v.shape[rank - 2] != S)
        ctx.fail("key must be [..., S, E] and value [..., S, EV]");
    const int64_t batches = elementCount(batch);
    Shape scoreShape = batch;
    scoreShape.push_back(L);
    scoreShape.push_back(S);
    // Mask strides over [B..., L, S] (0 where broadcast).
    const Tensor *mask = ctx.input("attn_mask");
    std::vector<int64_t> maskStrides(scoreShape.size(), 0);
    bool boolMask = false;
    if (mask) {
        if (mask->strings)
            ctx.fail("attn_mask must be bool or float");
        boolMask = mask->dataType == DataType::Bool;
        if (mask->shape.size() > scoreShape.size())
            ctx.fail("attn_mask has a higher rank than the scores");
        const std::vector<int64_t> own = contiguousStrides(mask->shape);
        const std::size_t lead = scoreShape.size() - mask->shape.size();
        for (std::size_t d = 0; d < mask->shape.size(); ++d) {
            const int64_t m = mask->shape[d], want = scoreShape[lead + d];
            if (m != want && m != 1)
                ctx.fail("attn_mask " + shapeText(mask->shape) + " does not broadcast to " +
                         shapeText(scoreShape));
            maskStrides[lead + d] = m == 1 ? 0 : own[d];
        }
    }
    Shape outShape = batch;
    outShape.push_back(L);
    outShape.push_back(EV);
    Tensor &out = ctx.makeOutput(0, qIn.dataType, outShape);
    const float scale = 1.0f / std::sqrt(static_cast<float>(E));
    const std::size_t nb = batch.size();
    const Tensor maskValues = mask && !boolMask ? mask->asFloat() : Tensor{};
    // Items of a fixed number of query rows of one batch (head), so the split, and with it every
    // result, is the same at any thread count; each item's products run on its own thread.
    constexpr int64_t kRows = 32;
    const int64_t rowBlocks = (L + kRows - 1) / kRows;
    ScratchSpace &scratch = ctx.workspace();
    auto item = [&](int64_t part) {
        const int64_t bi = part / rowBlocks, first = part % rowBlocks * kRows,
                      rows = std::min(kRows, L - first);
        const ScratchSpace::Lease lease = scratch.lease(static_cast<std::size_t>(kRows * S));
        float *const scores = lease.floats();
        gemmSerial(false, true, rows, S, E, scale, q.f() + (bi * L + first) * E, E, k.f() + bi * S * E, E,
                   0.0f, scores, S);
        if (mask) {
            int64_t base = 0, rest = bi;
            for (std::size_t d = nb; d-- > 0;) {
                base += (rest % batch[d]) * maskStrides[d];
                rest /= batch[d];
            }
            for (int64_t l = 0; l < rows; ++l)
                for (int64_t s = 0; s < S; ++s) {
                    const int64_t at = base + (first + l) * maskStrides[nb] + s * maskStrides[nb + 1];
                    float &sc = scores[static_cast<std::size_t>(l * S + s)];
                    if (boolMask) {
                        if (mask->i()[at] == 0)
                            sc = -std::numeric_limits<float>::infinity();
                    } else {
                        sc += maskValues.f()[at];
                    }
                }
        }
        // Softmax in fp32 with the sum in double; a fully masked row yields NaN, as IEEE arithmetic
        // gives.
        for (int64_t l = 0; l < rows; ++l) {
            float *row = scores + l * S;
            float mx = -std::numeric_limits<float>::infinity();
            for (int64_t s = 0; s < S; ++s)
                mx = std::max(mx, row[s]);
            expShiftedRun(row, row, S, mx);
            double sum = 0;
            for (int64_t s = 0; s < S; ++s)
                sum += row[s];
            for (int64_t s = 0; s < S; ++s)
                row[s] = static_cast<float>(row[s] / sum);
        }
        gemmSerial(false, false, rows, EV, S, 1.0f, scores, S, v.f() + bi * S * EV, EV, 0.0f,
                   out.fw() + (bi * L + first) * EV, EV);
    };
    const int64_t parts = batches * rowBlocks;
    const ComputeThreads::Claim claim(parts > 1 ? batches * L * S * (E + EV) : 0);
    if (claim.threads() <= 1) {
        for (int64_t part = 0; part < parts; ++part)
            item(part);
        return;
    }
    scratch.reserve(claim.threads(), static_cast<std::size_t>(kRows * S));
    ComputeThreads::run(claim.threads(), parts, item);
}

} // namespace

void registerAttentionKernels(KernelTable &t) {
    t["einsum"] = einsumKernel;
    t["scaled_dot_product_attention"] = attentionKernel;
}

} // namespace platform::coreml::mil
