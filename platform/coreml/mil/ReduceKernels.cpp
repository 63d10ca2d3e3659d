// Reductions, softmax, normalisations, cumulative sums and top-k.
#include "platform/coreml/mil/Broadcast.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/coreml/mil/ScratchSpace.h"
#include "platform/coreml/mil/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

namespace platform::coreml::mil {

namespace {

// Reduced-axis flags from an "axes" parameter (default: all).
std::vector<bool> reducedAxes(OpContext &ctx, const Shape &shape, const char *name = "axes") {
    const int64_t rank = static_cast<int64_t>(shape.size());
    std::vector<bool> reduce(shape.size(), !ctx.has(name));
    if (ctx.has(name)) {
        for (int64_t a : ctx.intsParam(name))
            reduce[static_cast<std::size_t>(ctx.axis(a, rank))] = true;
    }
    return reduce;
}

// outer x axis x inner split around one axis.
struct Split3 {
    int64_t outer = 1, dim = 1, inner = 1;
};

Split3 split3(const Shape &shape, std::size_t axis) {
    Split3 s;
    for (std::size_t d = 0; d < axis; ++d)
        s.outer *= shape[d];
    s.dim = shape[axis];
    for (std::size_t d = axis + 1; d < shape.size(); ++d)
        s.inner *= shape[d];
    return s;
}

enum class Reduce { Sum, Mean, Max, Min, Prod, SumSquare, L2, L1, LogSum, LogSumExp };

void reduceKernel(OpContext &ctx, Reduce kind) {
    const Tensor &input = ctx.require("x");
    const bool integer = input.isIntStorage();
    const Tensor x = input.asFloat();
    const bool keepDims = ctx.boolParam("keep_dims", false);
    const auto reduce = reducedAxes(ctx, x.shape);
    Shape kept, result;
    int64_t count = 1;
    for (std::size_t d = 0; d < x.shape.size(); ++d) {
        kept.push_back(reduce[d] ? 1 : x.shape[d]);
        if (reduce[d])
            count *= x.shape[d];
        if (!reduce[d])
            result.push_back(x.shape[d]);
        else if (keepDims)
            result.push_back(1);
    }
    const int64_t outCount = elementCount(kept);
    const ScratchSpace::Lease work = ctx.workspace().lease(static_cast<std::size_t>(2 * outCount));
    float *const acc = work.floats(), *const maxima = acc + outCount;
    float init = 0.0f;
    if (kind == Reduce::Max || kind == Reduce::LogSumExp)
        init = -std::numeric_limits<float>::infinity();
    if (kind == Reduce::Min)
        init = std::numeric_limits<float>::infinity();
    if (kind == Reduce::Prod)
        init = 1.0f;
    std::fill(acc, acc + outCount, init);
    const BroadcastPlan plan = planBroadcast(x.shape, {&kept});
    const int64_t so = plan.strides[0].back();
    auto pass = [&](auto combine) {
        forEachRow(plan, [&](int64_t i, const int64_t *offs, int64_t n) {
            const float *in = x.f() + i;
            float *out = acc + offs[0];
            if (so == 0) {
                float a = out[0];
                for (int64_t j = 0; j < n; ++j)
                    a = combine(a, in[j]);
                out[0] = a;
            } else {
                for (int64_t j = 0; j < n; ++j)
                    out[j * so] = combine(out[j * so], in[j]);
            }
        });
    };
    switch (kind) {
    case Reduce::Sum:
    case Reduce::Mean:
    case Reduce::LogSum:
        pass([](float a, float v) { return a + v; });
        break;
    case Reduce::Max:
    case Reduce::LogSumExp:
        pass([](float a, float v) { return v > a || v != v ? v : a; });
        break;
    case Reduce::Min:
        pass([](float a, float v) { return v < a || v != v ? v : a; });
        break;
    case Reduce::Prod:
        pass([](float a, float v) { return a * v; });
        break;
    case Reduce::SumSquare:
    case Reduce::L2:
        pass([](float a, float v) { return a + v * v; });
        break;
    case Reduce::L1:
        pass([](float a, float v) { return a + std::fabs(v); });
        break;
    }
    if (kind == Reduce::LogSumExp) {
        std::copy(acc, acc + outCount, maxima);
        std::fill(acc, acc + outCount, 0.0f);
        forEachRow(plan, [&](int64_t i, const int64_t *offs, int64_t n) {
            for (int64_t j = 0; j < n; ++j) {
                const int64_t o = offs[0] + j * so;
                const float m = std::isfinite(maxima[o]) ? maxima[o] : 0.0f;
                acc[o] += std::exp(x.f()[i + j] - m);
            }
        });
        for (int64_t k = 0; k < outCount; ++k) {
            const float m = std::isfinite(maxima[k]) ? maxima[k] : 0.0f;
            acc[k] = m + std::log(acc[k]);
        }
    }
    for (float &v : std::span<float>(acc, static_cast<std::size_t>(outCount))) {
        if (kind == Reduce::Mean)
            v = count > 0 ? v / static_cast<float>(count) : NAN;
        if (kind == Reduce::L2)
            v = std::sqrt(v);
        if (kind == Reduce::LogSum)
            v = std::log(v);
    }
    if (integer) {
        Tensor &out = ctx.makeOutput(0, input.dataType, result);
        for (int64_t k = 0; k < outCount; ++k)
            out.iw()[k] = static_cast<int32_t>(std::trunc(acc[k]));
        return;
    }
    Tensor &out = ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : x.dataType, result);
    std::copy(acc, acc + outCount, out.fw());
}

void argKernel(OpContext &ctx, bool maximum) {
    const Tensor x = ctx.require("x").asFloat();
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const auto axis =
        static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", -1), std::max<int64_t>(rank, 1)));
    const bool keepDims = ctx.boolParam("keep_dims", false);
    if (rank == 0)
        ctx.fail("x must have rank >= 1");
    Split3 s = split3(x.shape, axis);
    Shape shape = x.shape;
    if (keepDims)
        shape[axis] = 1;
    else
        shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
    Tensor &out = ctx.makeOutput(0, DataType::I32, shape);
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t i = 0; i < s.inner; ++i) {
            const float *p = x.f() + o * s.dim * s.inner + i;
            int64_t best = 0;
            for (int64_t j = 1; j < s.dim; ++j) {
                const float v = p[j * s.inner], b = p[best * s.inner];
                if (b != b)
                    break; // NaN counts as the extreme, first one wins
                if (v != v || (maximum ? v > b : v < b))
                    best = j;
            }
            out.iw()[o * s.inner + i] = static_cast<int32_t>(best);
        }
}

void softmaxKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    if (rank == 0)
        ctx.fail("x must have rank >= 1");
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", -1), rank));
    Split3 s = split3(x.shape, axis);
    Tensor &out = ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32, x.shape);
    const float *xin = x.f();
    float *yout = out.fw();
    if (s.inner == 1) {
        // Rows along the last axis: one row per item. The row is scaled by the sum's reciprocal, a
        // product where a quotient per element would cost several times as much (one more rounding).
        // The vector rows cost about two copies of their values.
        parallelRanges(s.outer, s.dim * 2, [&](int64_t begin, int64_t end) {
            softmaxRows(xin + begin * s.dim, yout + begin * s.dim, end - begin, s.dim);
        });
        return;
    }
    // Along an inner axis: columns in blocks whose maxima and sums fit on the stack, so nothing is
    // allocated per call; each block is an item, and the exponentials run along its contiguous rows.
    constexpr int64_t kColumns = 256;
    const int64_t blocks = (s.inner + kColumns - 1) / kColumns;
    parallelRanges(s.outer * blocks, s.dim * std::min(s.inner, kColumns) * 4,
                   [&](int64_t begin, int64_t end) {
                       float maxima[kColumns], sums[kColumns];
                       for (int64_t item = begin; item < end; ++item) {
                           const int64_t o = item / blocks, first = item % blocks * kColumns;
                           const int64_t width = std::min(kColumns, s.inner - first);
                           const float *in = xin + o * s.dim * s.inner + first;
                           float *y = yout + o * s.dim * s.inner + first;
                           std::fill(maxima, maxima + width, -std::numeric_limits<float>::infinity());
                           std::fill(sums, sums + width, 0.0f);
                           for (int64_t j = 0; j < s.dim; ++j)
                               for (int64_t i = 0; i < width; ++i)
                                   maxima[i] = std::max(maxima[i], in[j * s.inner + i]);
                           for (int64_t j = 0; j < s.dim; ++j) {
                               float *row = y + j * s.inner;
                               for (int64_t i = 0; i < width; ++i)
                                   row[i] = in[j * s.inner + i] - maxima[i];
                               expRun(row, row, width);
                               for (int64_t i = 0; i < width; ++i)
                                   sums[i] += row[i];
                           }
                           for (int64_t i = 0; i < width; ++i)
                               sums[i] = 1.0f / sums[i];
                           for (int64_t j = 0; j < s.dim; ++j)
                               for (int64_t i = 0; i < width; ++i)
                                   y[j * s.inner + i] *= sums[i];
                       }
                   });
}

// Per-channel affine parameter (gamma/beta) as floats, or a constant when absent.
std::vector<float> channelParam(OpContext &ctx, const char *name, int64_t size, float fallback) {
    const Tensor *t = ctx.input(name);
    if (!t)
        return std::vector<float>(static_cast<std::size_t>(size), fallback);
    const Tensor f = t->asFloat();
    if (f.numel() != size)
        ctx.fail(std::string(name) + " has " + std::to_string(f.numel()) + " values, expected " +
                 std::to_string(size));
    return std::vector<float>(f.f(), f.f() + size);
}

// A per-channel affine parameter (gamma/beta) read in place: null when absent.
const float *channelValues(OpContext &ctx, const char *name, int64_t size) {
    const Tensor *t = ctx.input(name);
    if (!t)
        return nullptr;
    if (!t->isFloatStorage())
        ctx.fail(std::string(name) + " must be a float tensor");
    if (t->numel() != size)
        ctx.fail(std::string(name) + " has " + std::to_string(t->numel()) + " values, expected " +
                 std::to_string(size));
    return t->f();
}

void layerNormKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    const auto reduce = reducedAxes(ctx, x.shape);
    // The normalised axes must be one contiguous block; gamma/beta cover that block.
    std::size_t first = reduce.size(), last = 0;
    for (std::size_t d = 0; d < reduce.size(); ++d)
        if (reduce[d]) {
            first = std::min(first, d);
            last = d;
        }
    int64_t outer = 1, norm = 1, inner = 1;
    if (first < reduce.size()) {
        for (std::size_t d = first; d <= last; ++d) {
            if (!reduce[d])
                ctx.fail("normalised axes must be adjacent");
            norm *= x.shape[d];
        }
        for (std::size_t d = 0; d < first; ++d)
            outer *= x.shape[d];
        for (std::size_t d = last + 1; d < x.shape.size(); ++d)
            inner *= x.shape[d];
    } else {
        outer = x.numel();
    }
    const float *gamma = channelValues(ctx, "gamma", norm);
    const float *beta = channelValues(ctx, "beta", norm);
    const float eps = static_cast<float>(ctx.floatParam("epsilon", 1e-5));
    Tensor &out = ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32, x.shape);
    const float *xin = x.f();
    float *yout = out.fw();
    if (inner == 1) {
        // Contiguous rows: one row per item; the vector rows cost about two copies of their values.
        parallelRanges(outer, norm * 2, [&](int64_t begin, int64_t end) {
            layerNormRows(xin + begin * norm, yout + begin * norm, end - begin, norm, eps, gamma, beta);
        });
        return;
    }
    parallelRanges(outer * inner, norm * 3, [&](int64_t begin, int64_t end) {
        for (int64_t item = begin; item < end; ++item) {
            const int64_t o = item / inner, i = item % inner;
            const float *in = xin + o * norm * inner + i;
            float *y = yout + o * norm * inner + i;
            float mean = 0.0f;
            for (int64_t j = 0; j < norm; ++j)
                mean += in[j * inner];
            mean /= static_cast<float>(norm);
            float var = 0.0f;
            for (int64_t j = 0; j < norm; ++j) {
                const float dlt = in[j * inner] - mean;
                var += dlt * dlt;
            }
            var /= static_cast<float>(norm);
            const float scale = 1.0f / std::sqrt(var + eps);
            for (int64_t j = 0; j < norm; ++j)
                y[j * inner] =
                    (in[j * inner] - mean) * scale * (gamma ? gamma[j] : 1.0f) + (beta ? beta[j] : 0.0f);
        }
    });
}

void batchNormKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    if (x.shape.size() < 2)
        ctx.fail("x must be [N, C, ...]");
    Split3 s = split3(x.shape, 1);
    const auto mean = channelParam(ctx, "mean", s.dim, 0.0f);
    const auto variance = channelParam(ctx, "variance", s.dim, 1.0f);
    const auto gamma = channelParam(ctx, "gamma", s.dim, 1.0f);
    const auto beta = channelParam(ctx, "beta", s.dim, 0.0f);
    const float eps = static_cast<float>(ctx.floatParam("epsilon", 1e-5));
    Tensor &out = ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32, x.shape);
    parallelRanges(s.outer * s.dim, s.inner, [&](int64_t begin, int64_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const auto c = static_cast<std::size_t>(row % s.dim);
            const float scale = gamma[c] / std::sqrt(variance[c] + eps);
            const float shift = beta[c] - mean[c] * scale;
            const float *in = x.f() + row * s.inner;
            float *y = out.fw() + row * s.inner;
            for (int64_t i = 0; i < s.inner; ++i)
                y[i] = in[i] * scale + shift;
        }
    });
}

void instanceNormKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    if (x.shape.size() < 3)
        ctx.fail("x must be [N, C, spatial...]");
    Split3 s = split3(x.shape, 1);
    const auto gamma = channelParam(ctx, "gamma", s.dim, 1.0f);
    const auto beta = channelParam(ctx, "beta", s.dim, 0.0f);
    const float eps = static_cast<float>(ctx.floatParam("epsilon", 1e-5));
    Tensor &out = ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32, x.shape);
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t c = 0; c < s.dim; ++c) {
            const float *in = x.f() + (o * s.dim + c) * s.inner;
            float *y = out.fw() + (o * s.dim + c) * s.inner;
            float mean = 0.0f, var = 0.0f;
            for (int64_t i = 0; i < s.inner; ++i)
                mean += in[i];
            mean /= static_cast<float>(s.inner);
            for (int64_t i = 0; i < s.inner; ++i)
                var += (in[i] - mean) * (in[i] - mean);
            var /= static_cast<float>(s.inner);
            const float scale = gamma[c] / std::sqrt(var + eps);
            for (int64_t i = 0; i < s.inner; ++i)
                y[i] = (in[i] - mean) * scale + beta[c];
        }
}

void cumsumKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    if (rank == 0)
        ctx.fail("x must have rank >= 1");
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", 0), rank));
    const bool exclusive = ctx.boolParam("exclusive", false), reverse = ctx.boolParam("reverse", false);
    Split3 s = split3(x.shape, axis);
    Tensor out = Tensor::make(x.isFloatStorage() && isFloat(ctx.outputType()) ? ctx.outputType() : x.dataType,
                              x.shape);
    auto run = [&](const auto *in, auto *y) {
        using T = std::remove_pointer_t<decltype(y)>;
        for (int64_t o = 0; o < s.outer; ++o)
            for (int64_t i = 0; i < s.inner; ++i) {
                T sum{};
                for (int64_t k = 0; k < s.dim; ++k) {
                    const int64_t j = reverse ? s.dim - 1 - k : k;
                    const int64_t at = (o * s.dim + j) * s.inner + i;
                    if (exclusive) {
                        y[at] = sum;
                        sum += in[at];
                    } else {
                        sum += in[at];
                        y[at] = sum;
                    }
                }
            }
    };
    if (x.isFloatStorage())
        run(x.f(), out.fw());
    else
        run(x.i(), out.iw());
    ctx.outputs[0] = out;
}

void topkKernel(OpContext &ctx) {
    const Tensor &input = ctx.require("x");
    const Tensor x = input.asFloat();
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    if (rank == 0)
        ctx.fail("x must have rank >= 1");
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", -1), rank));
    Split3 s = split3(x.shape, axis);
    int64_t k = ctx.intParam("k", 1);
    if (k == -1)
        k = s.dim;
    if (k < 0 || k > s.dim)
        ctx.fail("k = " + std::to_string(k) + " out of range for " + std::to_string(s.dim) + " elements");
    const bool ascending = ctx.boolParam("ascending", false);
    Shape shape = x.shape;
    shape[axis] = k;
    Tensor &values = ctx.makeOutput(0,
                                    input.isFloatStorage()
                                        ? (isFloat(ctx.outputType(0)) ? ctx.outputType(0) : input.dataType)
                                        : input.dataType,
                                    shape);
    Tensor *indices = ctx.outputs.size() > 1 ? &ctx.makeOutput(1, DataType::I32, shape) : nullptr;
    std::vector<int64_t> order(static_cast<std::size_t>(s.dim));
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t i = 0; i < s.inner; ++i) {
            const float *p = x.f() + o * s.dim * s.inner + i;
            std::iota(order.begin(), order.end(), 0);
            // NaN sorts as the largest; ties keep the lower index first.
            auto before = [&](int64_t a, int64_t b) {
                const float va = p[a * s.inner], vb = p[b * s.inner];
                if (va != va || vb != vb)
                    return ascending ? (vb != vb && va == va) : (va != va && vb == vb);
                return ascending ? va < vb : va > vb;
            };
            std::stable_sort(order.begin(), order.end(), before);
            for (int64_t j = 0; j < k; ++j) {
                const int64_t at = (o * k + j) * s.inner + i;
                const int64_t src = o * s.dim * s.inner + order[static_cast<std::size_t>(j)] * s.inner + i;
                if (values.isFloatStorage())
                    values.fw()[at] = x.f()[src];
                else
                    values.iw()[at] = input.i()[src];
                if (indices)
                    indices->iw()[at] = static_cast<int32_t>(order[static_cast<std::size_t>(j)]);
            }
        }
}

} // namespace

void registerReduceKernels(KernelTable &t) {
    const std::pair<const char *, Reduce> reductions[] = {
        {"reduce_sum", Reduce::Sum},        {"reduce_mean", Reduce::Mean},
        {"reduce_max", Reduce::Max},        {"reduce_min", Reduce::Min},
        {"reduce_prod", Reduce::Prod},      {"reduce_sum_square", Reduce::SumSquare},
        {"reduce_l2_norm", Reduce::L2},     {"reduce_l1_norm", Reduce::L1},
        {"reduce_log_sum", Reduce::LogSum}, {"reduce_log_sum_exp", Reduce::LogSumExp},
    };
    for (const auto &[name, kind] : reductions) {
        const Reduce k = kind;
        t[name] = [k](OpContext &ctx) { reduceKernel(ctx, k); };
    }
    t["reduce_argmax"] = [](OpContext &ctx) { argKernel(ctx, true); };
    t["reduce_argmin"] = [](OpContext &ctx) { argKernel(ctx, false); };
    t["softmax"] = softmaxKernel;
    t["layer_norm"] = layerNormKernel;
    t["batch_norm"] = batchNormKernel;
    t["instance_norm"] = instanceNormKernel;
    t["cumsum"] = cumsumKernel;
    t["topk"] = topkKernel;
}

} // namespace platform::coreml::mil
