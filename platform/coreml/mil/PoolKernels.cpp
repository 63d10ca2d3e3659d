// avg_pool, max_pool and l2_pool over 1 to 3 spatial dimensions.
#include "platform/coreml/mil/OpContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace platform::coreml::mil {

namespace {

enum class Pool { Avg, Max, L2 };

struct PoolGeometry {
    std::array<int64_t, 3> in{1, 1, 1}, kernel{1, 1, 1}, stride{1, 1, 1}, before{0, 0, 0}, after{0, 0, 0},
        out{1, 1, 1};
};

PoolGeometry poolGeometry(OpContext &ctx, const Shape &xShape, Pool kind) {
    const int64_t spatial = static_cast<int64_t>(xShape.size()) - 2;
    if (spatial < 1 || spatial > (kind == Pool::L2 ? 2 : 3))
        ctx.fail("x must be [N, C, spatial...] with 1 to " + std::string(kind == Pool::L2 ? "2" : "3") +
                 " spatial dims, got " + shapeText(xShape));
    const auto s = static_cast<std::size_t>(spatial);
    const std::vector<int64_t> kernel = ctx.intsParam("kernel_sizes");
    const std::vector<int64_t> stride = ctx.intsParam("strides", std::vector<int64_t>(s, 1));
    const std::vector<int64_t> pad = ctx.intsParam("pad", std::vector<int64_t>(2 * s, 0));
    const std::string padType = ctx.stringParam("pad_type");
    const bool ceilMode = ctx.boolParam("ceil_mode", false);
    if (kernel.size() != s || stride.size() != s)
        ctx.fail("kernel_sizes/strides need one value per spatial dim");
    if (pad.size() != 2 * s)
        ctx.fail("pad needs two values per spatial dim");
    if (padType != "valid" && padType != "same" && padType != "custom" && padType != "same_lower")
        ctx.fail("unknown pad_type \"" + padType + "\"");
    if (padType == "same_lower" && ctx.opset() < 16)
        ctx.fail("pad_type same_lower needs opset ios16 or later");
    if (ceilMode && (s > 2 || padType == "same" || padType == "same_lower"))
        ctx.fail("ceil_mode is only allowed for 1-D/2-D pooling without same padding");
    PoolGeometry g;
    const std::size_t offset = 3 - s;
    for (std::size_t i = 0; i < s; ++i) {
        const int64_t L = xShape[2 + i], K = kernel[i], st = stride[i];
        if (K < 1 || st < 1)
            ctx.fail("kernel sizes and strides must be positive");
        int64_t before = 0, after = 0;
        if (padType == "custom") {
            before = pad[2 * i];
            after = pad[2 * i + 1];
            if (before < 0 || after < 0)
                ctx.fail("negative padding");
            if (ceilMode && before != after)
                ctx.fail("ceil_mode requires symmetric padding");
        } else if (padType != "valid") {
            const int64_t total = std::max<int64_t>(0, ((L + st - 1) / st - 1) * st + K - L);
            const int64_t small = total / 2, large = total - small;
            before = padType == "same" ? small : large;
            after = total - before;
        }
        const int64_t span = L + before + after - K;
        if (span < 0)
            ctx.fail("the kernel is larger than the padded input");
        int64_t out = ceilMode ? (span + st - 1) / st + 1 : span / st + 1;
        // The last window must start inside the input or the left padding.
        if (ceilMode && before + after > 0 && (out - 1) * st >= L + before)
            --out;
        g.in[offset + i] = L;
        g.kernel[offset + i] = K;
        g.stride[offset + i] = st;
        g.before[offset + i] = before;
        g.after[offset + i] = after;
        g.out[offset + i] = out;
    }
    return g;
}

void poolKernel(OpContext &ctx, Pool kind) {
    const Tensor x = ctx.require("x").asFloat();
    if (!isFloat(ctx.require("x").dataType))
        ctx.fail("x must be fp16 or fp32");
    const PoolGeometry g = poolGeometry(ctx, x.shape, kind);
    const bool excludePadding = kind == Pool::Avg && ctx.boolParam("exclude_padding_from_average", false);
    Shape outShape{x.shape[0], x.shape[1]};
    for (std::size_t i = 3 - (x.shape.size() - 2); i < 3; ++i)
        outShape.push_back(g.out[i]);
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType, outShape);
    const int64_t planes = x.shape[0] * x.shape[1];
    const int64_t inPlane = g.in[0] * g.in[1] * g.in[2];
    float *o = out.fw();
    for (int64_t p = 0; p < planes; ++p) {
        const float *src = x.f() + p * inPlane;
        for (int64_t od = 0; od < g.out[0]; ++od)
            for (int64_t oh = 0; oh < g.out[1]; ++oh)
                for (int64_t ow = 0; ow < g.out[2]; ++ow) {
                    const std::array<int64_t, 3> start{od * g.stride[0] - g.before[0],
                                                       oh * g.stride[1] - g.before[1],
                                                       ow * g.stride[2] - g.before[2]};
                    std::array<int64_t, 3> lo{}, hi{};
                    int64_t padded = 1;
                    for (std::size_t d = 0; d < 3; ++d) {
                        lo[d] = std::max<int64_t>(start[d], 0);
                        hi[d] = std::min(start[d] + g.kernel[d], g.in[d]);
                        // Windows reaching past the right padding (ceil mode) count only the padded extent.
                        padded *= std::min(start[d] + g.kernel[d], g.in[d] + g.after[d]) - start[d];
                    }
                    double acc = kind == Pool::Max ? -std::numeric_limits<double>::infinity() : 0.0;
                    int64_t inside = 0;
                    for (int64_t d = lo[0]; d < hi[0]; ++d)
                        for (int64_t h = lo[1]; h < hi[1]; ++h)
                            for (int64_t w = lo[2]; w < hi[2]; ++w) {
                                const double v = src[(d * g.in[1] + h) * g.in[2] + w];
                                ++inside;
                                if (kind == Pool::Max)
                                    acc = (v > acc || v != v) ? v : acc;
                                else if (kind == Pool::L2)
                                    acc += v * v;
                                else
                                    acc += v;
                            }
                    float r;
                    if (kind == Pool::Max)
                        r = static_cast<float>(acc);
                    else if (kind == Pool::L2)
                        r = static_cast<float>(std::sqrt(acc));
                    else
                        r = static_cast<float>(acc / static_cast<double>(excludePadding ? inside : padded));
                    *o++ = r;
                }
    }
}

} // namespace

void registerPoolKernels(KernelTable &t) {
    t["avg_pool"] = [](OpContext &ctx) { poolKernel(ctx, Pool::Avg); };
    t["max_pool"] = [](OpContext &ctx) { poolKernel(ctx, Pool::Max); };
    t["l2_pool"] = [](OpContext &ctx) { poolKernel(ctx, Pool::L2); };
}

} // namespace platform::coreml::mil
