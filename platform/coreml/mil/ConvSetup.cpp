#include "platform/coreml/mil/ConvSetup.h"

#include "platform/coreml/mil/ElementwiseFusion.h"
#include "platform/dsp/PackedWeight.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <string>

namespace platform::coreml::mil {

ConvGeometry convGeometry(OpContext &ctx, const Shape &xShape, const Shape &wShape, bool transpose) {
    ConvGeometry g;
    g.spatial = static_cast<int64_t>(xShape.size()) - 2;
    if (g.spatial < 1 || g.spatial > 3)
        ctx.fail("x must be [N, C, spatial...] with 1 to 3 spatial dims");
    if (wShape.size() != xShape.size())
        ctx.fail("weight rank differs from x rank");
    const auto s = static_cast<std::size_t>(g.spatial);
    g.in.assign(xShape.begin() + 2, xShape.end());
    g.kernel.assign(wShape.begin() + 2, wShape.end());
    g.stride = ctx.intsParam("strides", std::vector<int64_t>(s, 1));
    g.dilation = ctx.intsParam("dilations", std::vector<int64_t>(s, 1));
    if (g.stride.size() != s || g.dilation.size() != s)
        ctx.fail("strides/dilations need one value per spatial dim");
    const std::string padType = ctx.stringParam("pad_type", "valid");
    std::vector<int64_t> pad = ctx.intsParam("pad", std::vector<int64_t>(2 * s, 0));
    if (pad.size() != 2 * s)
        ctx.fail("pad needs two values per spatial dim");
    g.padBefore.assign(s, 0);
    g.padAfter.assign(s, 0);
    g.out.assign(s, 0);
    for (std::size_t i = 0; i < s; ++i) {
        if (g.stride[i] < 1 || g.dilation[i] < 1)
            ctx.fail("strides and dilations must be positive");
        if (g.kernel[i] < 1)
            ctx.fail("empty kernel");
        const int64_t keff = (g.kernel[i] - 1) * g.dilation[i] + 1;
        const int64_t L = g.in[i], st = g.stride[i];
        if (padType == "custom") {
            if (pad[2 * i] < 0 || pad[2 * i + 1] < 0)
                ctx.fail("negative padding");
            g.padBefore[i] = pad[2 * i];
            g.padAfter[i] = pad[2 * i + 1];
        } else if (padType == "same" || padType == "same_lower") {
            const int64_t total = transpose ? std::max<int64_t>(0, keff - st)
                                            : std::max<int64_t>(0, ((L + st - 1) / st - 1) * st + keff - L);
            const int64_t small = total / 2, large = total - small;
            g.padBefore[i] = padType == "same" ? small : large;
            g.padAfter[i] = padType == "same" ? large : small;
        } else if (padType != "valid") {
            ctx.fail("unknown pad_type \"" + padType + "\"");
        }
        if (transpose) {
            g.out[i] = (L - 1) * st + keff - g.padBefore[i] - g.padAfter[i];
        } else {
            const int64_t span = L + g.padBefore[i] + g.padAfter[i] - keff;
            g.out[i] = span < 0 ? 0 : span / st + 1;
        }
        if (g.out[i] < 0)
            ctx.fail("negative output size");
    }
    return g;
}

TapSpan tapSpan(const ConvDims &c, std::size_t d) {
    const int64_t low = std::min<int64_t>(0, -c.padBefore[d]);
    const int64_t high = std::max(c.in[d], (c.out[d] - 1) * c.stride[d] - c.padBefore[d] +
                                               (c.kernel[d] - 1) * c.dilation[d] + 1);
    return {low, high - low};
}

void completeSums(const float *bias, const FinishRow &finish, int64_t co, float *values, int64_t n) {
    if (bias)
        platform::dsp::addScalar(values, bias[co], values, static_cast<std::size_t>(n));
    if (finish)
        finish(values, n);
}

ConvSetup convSetup(OpContext &ctx, const Shape &xShape) {
    const PackedWeight *packed = ctx.packedWeight;
    ConvSetup s;
    if (!packed)
        s.weight = ctx.require("weight").asFloat();
    const Shape &wShape = packed ? *ctx.packedWeightShape : s.weight.shape;
    if (xShape.size() < 3)
        ctx.fail("x must be [N, C, spatial...]");
    const int64_t groups = ctx.intParam("groups", 1);
    const int64_t N = xShape[0], Cin = xShape[1], Cout = wShape.empty() ? 0 : wShape[0];
    if (groups < 1 || Cin % groups != 0 || Cout % groups != 0)
        ctx.fail("channels not divisible by groups");
    if (wShape.size() < 2 || wShape[1] != Cin / groups) {
        ctx.fail("weight " + shapeText(wShape) + " does not match " + std::to_string(Cin) +
                 " input channels");
    }
    if (packed && packed->groups() != groups)
        ctx.fail("groups differ from those the weight was prepared for");
    const ConvGeometry g = convGeometry(ctx, xShape, wShape, false);
    s.outShape = {N, Cout};
    s.outShape.insert(s.outShape.end(), g.out.begin(), g.out.end());
    s.type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
    ConvDims &c = s.c;
    c.N = N;
    c.Cin = Cin;
    c.Cout = Cout;
    c.groups = groups;
    c.in = lift(g.in, 1);
    c.kernel = lift(g.kernel, 1);
    c.out = lift(g.out, 1);
    c.stride = lift(g.stride, 1);
    c.dilation = lift(g.dilation, 1);
    c.padBefore = lift(g.padBefore, 0);
    s.pointwise = c.kernelSize() == 1 && c.stride == Dims3{1, 1, 1} && c.padBefore == Dims3{0, 0, 0} &&
                  c.outSize() == c.inSize();
    if (const Tensor *biasIn = ctx.input("bias")) {
        s.bias = biasIn->asFloat();
        if (s.bias.numel() != Cout)
            ctx.fail("bias size differs from output channels");
    }
    // Every path adds the bias, rounds to the declared type and applies a following activation to
    // its outputs while they are still in cache: a front end's planes hold millions of values.
    const bool half = s.type == DataType::F16;
    const FusedLink *link = ctx.epilogue;
    if (half || link)
        s.finish = [link, half](float *values, int64_t n) { finishValues(link, half, values, n); };
    return s;
}

} // namespace platform::coreml::mil
