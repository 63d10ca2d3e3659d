// Grid sampling: resample (grid_sample) and affine, which builds its grid from a 2x3 matrix.
#include "platform/coreml/mil/OpContext.h"

#include <algorithm>
#include <cmath>

namespace platform::coreml::mil {

namespace {

struct SamplingMode {
    bool nearest = false;
    enum class Pad { Constant, Border, Reflection, Symmetric } pad = Pad::Constant;
    float padValue = 0;
    enum class Coords { Unnormalized, MinusOneToOne, ZeroToOne } coords = Coords::MinusOneToOne;
    bool alignCorners = false;
};

SamplingMode samplingMode(OpContext &ctx) {
    SamplingMode m;
    const std::string sampling = ctx.stringParam("sampling_mode");
    if (sampling != "bilinear" && sampling != "nearest")
        ctx.fail("unknown sampling_mode \"" + sampling + "\"");
    m.nearest = sampling == "nearest";
    const std::string pad = ctx.stringParam("padding_mode");
    if (pad == "constant")
        m.pad = SamplingMode::Pad::Constant;
    else if (pad == "border")
        m.pad = SamplingMode::Pad::Border;
    else if (pad == "reflection")
        m.pad = SamplingMode::Pad::Reflection;
    else if (pad == "symmetric")
        m.pad = SamplingMode::Pad::Symmetric;
    else
        ctx.fail("unknown padding_mode \"" + pad + "\"");
    m.padValue = static_cast<float>(ctx.floatParam("padding_value", 0.0));
    const std::string coords = ctx.stringParam("coordinates_mode");
    if (coords == "unnormalized")
        m.coords = SamplingMode::Coords::Unnormalized;
    else if (coords == "normalized_minus_one_to_one")
        m.coords = SamplingMode::Coords::MinusOneToOne;
    else if (coords == "normalized_zero_to_one")
        m.coords = SamplingMode::Coords::ZeroToOne;
    else
        ctx.fail("unknown coordinates_mode \"" + coords + "\"");
    m.alignCorners = ctx.boolParam("align_corners");
    return m;
}

// Reflects v into [lo, hi] (a mirror at both ends).
double reflect(double v, double lo, double hi) {
    const double span = hi - lo;
    if (span <= 0)
        return lo;
    double d = std::fmod(std::fabs(v - lo), 2 * span);
    return lo + (d > span ? 2 * span - d : d);
}

// Input pixel coordinate of a grid value along an axis of `size` samples.
double pixel(const SamplingMode &m, double c, int64_t size) {
    const double n = static_cast<double>(size);
    double p = c;
    if (m.coords == SamplingMode::Coords::MinusOneToOne)
        p = m.alignCorners ? (c + 1) / 2 * (n - 1) : ((c + 1) * n - 1) / 2;
    else if (m.coords == SamplingMode::Coords::ZeroToOne)
        p = m.alignCorners ? c * (n - 1) : c * n - 0.5;
    switch (m.pad) {
    case SamplingMode::Pad::Border:
        return std::clamp(p, 0.0, n - 1);
    case SamplingMode::Pad::Reflection:
        return reflect(p, 0.0, n - 1);
    case SamplingMode::Pad::Symmetric:
        return std::clamp(reflect(p, -0.5, n - 0.5), 0.0, n - 1);
    case SamplingMode::Pad::Constant:
        break;
    }
    return p;
}

// Samples every plane of x [B, C, H, W] at grid points (gx, gy) of batch b into out.
void samplePlanes(const SamplingMode &m, const Tensor &x, int64_t b, double gx, double gy, float *out,
                  int64_t outStride) {
    const int64_t C = x.shape[1], H = x.shape[2], W = x.shape[3];
    if (!std::isfinite(gx) || !std::isfinite(gy)) {
        for (int64_t c = 0; c < C; ++c)
            out[c * outStride] = m.padValue;
        return;
    }
    const double px = pixel(m, gx, W), py = pixel(m, gy, H);
    auto at = [&](int64_t c, int64_t h, int64_t w) {
        if (h < 0 || h >= H || w < 0 || w >= W)
            return m.padValue;
        return x.f()[((b * C + c) * H + h) * W + w];
    };
    if (m.nearest) {
        const auto w = static_cast<int64_t>(std::nearbyint(px)), h = static_cast<int64_t>(std::nearbyint(py));
        for (int64_t c = 0; c < C; ++c)
            out[c * outStride] = at(c, h, w);
        return;
    }
    const auto w0 = static_cast<int64_t>(std::floor(px)), h0 = static_cast<int64_t>(std::floor(py));
    const float fx = static_cast<float>(px - static_cast<double>(w0)),
                fy = static_cast<float>(py - static_cast<double>(h0));
    for (int64_t c = 0; c < C; ++c) {
        const float top = at(c, h0, w0) * (1 - fx) + at(c, h0, w0 + 1) * fx;
        const float bottom = at(c, h0 + 1, w0) * (1 - fx) + at(c, h0 + 1, w0 + 1) * fx;
        out[c * outStride] = top * (1 - fy) + bottom * fy;
    }
}

Tensor imageBatch(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    if (x.shape.size() != 4 || !isFloat(x.dataType))
        ctx.fail("x must be an fp16/fp32 [B, C, H, W] tensor");
    return x.asFloat();
}

void resampleKernel(OpContext &ctx) {
    const Tensor x = imageBatch(ctx);
    const Tensor grid = ctx.require("coordinates").asFloat();
    if (grid.shape.size() != 4 || grid.shape[0] != x.shape[0] || grid.shape[3] != 2)
        ctx.fail("coordinates must be [B, H2, W2, 2]");
    const SamplingMode m = samplingMode(ctx);
    const int64_t B = x.shape[0], C = x.shape[1], H2 = grid.shape[1], W2 = grid.shape[2];
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType, {B, C, H2, W2});
    for (int64_t b = 0; b < B; ++b)
        for (int64_t i = 0; i < H2 * W2; ++i) {
            const float *g = grid.f() + (b * H2 * W2 + i) * 2;
            samplePlanes(m, x, b, g[0], g[1], out.fw() + b * C * H2 * W2 + i, H2 * W2);
        }
}

void affineKernel(OpContext &ctx) {
    const Tensor x = imageBatch(ctx);
    const Tensor t = ctx.require("transform_matrix").asFloat();
    const int64_t B = x.shape[0], C = x.shape[1];
    if (t.shape.size() != 2 || t.shape[1] != 6 || (t.shape[0] != B && t.shape[0] != 1))
        ctx.fail("transform_matrix must be [B or 1, 6]");
    const int64_t H2 = ctx.intParam("output_height"), W2 = ctx.intParam("output_width");
    if (H2 < 1 || W2 < 1 || H2 > 100000 || W2 > 100000)
        ctx.fail("output size out of range");
    const SamplingMode m = samplingMode(ctx);
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType, {B, C, H2, W2});
    // Output positions in the grid's own coordinate system.
    auto position = [&](int64_t i, int64_t n) -> double {
        const double di = static_cast<double>(i), dn = static_cast<double>(n);
        switch (m.coords) {
        case SamplingMode::Coords::Unnormalized:
            return di;
        case SamplingMode::Coords::MinusOneToOne:
            return m.alignCorners ? (n == 1 ? 0.0 : -1 + 2 * di / (dn - 1)) : (2 * di + 1) / dn - 1;
        case SamplingMode::Coords::ZeroToOne:
            return m.alignCorners ? (n == 1 ? 0.0 : di / (dn - 1)) : (di + 0.5) / dn;
        }
        return di;
    };
    for (int64_t b = 0; b < B; ++b) {
        const float *a = t.f() + (t.shape[0] == 1 ? 0 : b) * 6;
        for (int64_t i = 0; i < H2; ++i)
            for (int64_t j = 0; j < W2; ++j) {
                const double xn = position(j, W2), yn = position(i, H2);
                const double gx = a[0] * xn + a[1] * yn + a[2], gy = a[3] * xn + a[4] * yn + a[5];
                samplePlanes(m, x, b, gx, gy, out.fw() + (b * C * H2 + i) * W2 + j, H2 * W2);
            }
    }
}

} // namespace

void registerSamplingKernels(KernelTable &t) {
    t["resample"] = resampleKernel;
    t["affine"] = affineKernel;
}

} // namespace platform::coreml::mil
