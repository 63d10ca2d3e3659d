// Per-channel activations and the remaining normalisations: prelu, softplus_parametric, l2_norm,
// local_response_norm. The channel axis is 1 for every rank.
#include "platform/coreml/mil/OpContext.h"

#include <cmath>

namespace platform::coreml::mil {

namespace {

Tensor floatInput(OpContext &ctx, const char *name) {
    const Tensor &x = ctx.require(name);
    if (!isFloat(x.dataType))
        ctx.fail(std::string(name) + " must be fp16 or fp32");
    return x.asFloat();
}

// Checks a per-channel parameter: C values (or a single value broadcast to all channels).
Tensor channelParam(OpContext &ctx, const char *name, int64_t channels) {
    const Tensor p = ctx.require(name).asFloat();
    if (p.numel() != channels && p.numel() != 1)
        ctx.fail(std::string(name) + " has " + std::to_string(p.numel()) + " values for " +
                 std::to_string(channels) + " channels");
    return p;
}

template <typename F> void perChannel(OpContext &ctx, const Tensor &x, F f) {
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType, x.shape);
    const int64_t C = x.shape[1];
    int64_t inner = 1;
    for (std::size_t d = 2; d < x.shape.size(); ++d)
        inner *= x.shape[d];
    for (int64_t k = 0; k < x.numel(); ++k)
        out.fw()[k] = f(x.f()[k], (k / inner) % C);
}

void preluKernel(OpContext &ctx) {
    const Tensor x = floatInput(ctx, "x");
    if (x.shape.size() < 3 || x.shape.size() > 5)
        ctx.fail("x must have rank 3, 4 or 5");
    const Tensor alpha = channelParam(ctx, "alpha", x.shape[1]);
    const bool single = alpha.numel() == 1;
    if (x.shape.size() != 4)
        for (int64_t c = 1; c < alpha.numel(); ++c)
            if (alpha.f()[c] != alpha.f()[0])
                ctx.fail("for rank 3 and 5 every alpha must be equal");
    perChannel(ctx, x, [&](float v, int64_t c) { return v > 0 ? v : alpha.f()[single ? 0 : c] * v; });
}

void softplusParametricKernel(OpContext &ctx) {
    const Tensor x = floatInput(ctx, "x");
    if (x.shape.size() < 3)
        ctx.fail("x must have rank 3 or more");
    const Tensor alpha = channelParam(ctx, "alpha", x.shape[1]), beta = channelParam(ctx, "beta", x.shape[1]);
    perChannel(ctx, x, [&](float v, int64_t c) {
        const float a = alpha.f()[alpha.numel() == 1 ? 0 : c], b = beta.f()[beta.numel() == 1 ? 0 : c];
        const float z = b * v;
        return a * (std::max(z, 0.0f) + std::log1p(std::exp(-std::fabs(z))));
    });
}

void l2NormKernel(OpContext &ctx) {
    const Tensor x = floatInput(ctx, "x");
    if (x.shape.size() < 3)
        ctx.fail("x must have rank 3 or more");
    const double eps = ctx.floatParam("epsilon", 1e-6);
    const std::size_t r = x.shape.size();
    const int64_t group = x.shape[r - 1] * x.shape[r - 2] * x.shape[r - 3];
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType, x.shape);
    for (int64_t g = 0; group && g < x.numel() / group; ++g) {
        double sum = 0;
        for (int64_t k = 0; k < group; ++k)
            sum += double(x.f()[g * group + k]) * x.f()[g * group + k];
        const double scale = 1.0 / std::sqrt(sum + eps);
        for (int64_t k = 0; k < group; ++k)
            out.fw()[g * group + k] = static_cast<float>(x.f()[g * group + k] * scale);
    }
}

void localResponseNormKernel(OpContext &ctx) {
    const Tensor x = floatInput(ctx, "x");
    if (x.shape.size() < 3 || x.shape.size() > 4)
        ctx.fail("x must have rank 3 or 4");
    const int64_t size = ctx.intParam("size");
    if (size < 1)
        ctx.fail("size must be positive");
    const double alpha = ctx.floatParam("alpha", 1e-4), beta = ctx.floatParam("beta", 0.75),
                 k = ctx.floatParam("k", 1.0);
    const int64_t C = x.shape[1];
    int64_t inner = 1;
    for (std::size_t d = 2; d < x.shape.size(); ++d)
        inner *= x.shape[d];
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType, x.shape);
    for (int64_t e = 0; e < x.numel(); ++e) {
        const int64_t c = (e / inner) % C, base = e - c * inner;
        double sum = 0;
        for (int64_t j = c - size / 2; j <= c + (size - 1) / 2; ++j)
            if (j >= 0 && j < C) {
                const double v = x.f()[base + j * inner];
                sum += v * v;
            }
        out.fw()[e] =
            static_cast<float>(x.f()[e] / std::pow(k + alpha / static_cast<double>(size) * sum, beta));
    }
}

} // namespace

void registerChannelKernels(KernelTable &t) {
    t["prelu"] = preluKernel;
    t["softplus_parametric"] = softplusParametricKernel;
    t["l2_norm"] = l2NormKernel;
    t["local_response_norm"] = localResponseNormKernel;
}

} // namespace platform::coreml::mil
