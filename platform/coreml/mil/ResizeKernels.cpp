// Image resizing over trailing dims: upsample_nearest_neighbor, upsample_bilinear,
// resize_nearest_neighbor, resize_bilinear, resize, crop.
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/ScratchSpace.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace platform::coreml::mil {

namespace {

// One output sample along an axis: a blend of two input positions.
struct Tap {
    int64_t lo = 0, hi = 0;
    float frac = 0;
};

enum class Grid { StrictAlignCorners, AlignCorners, Default, OffsetCorners, UnalignCorners };

Grid gridMode(OpContext &ctx, const std::string &name) {
    if (name == "STRICT_ALIGN_CORNERS")
        return Grid::StrictAlignCorners;
    if (name == "ALIGN_CORNERS")
        return Grid::AlignCorners;
    if (name == "DEFAULT")
        return Grid::Default;
    if (name == "OFFSET_CORNERS")
        return Grid::OffsetCorners;
    if (name == "UNALIGN_CORNERS")
        return Grid::UnalignCorners;
    ctx.fail("unknown sampling_mode \"" + name + "\"");
}

double gridPoint(Grid mode, int64_t i, int64_t in, int64_t out) {
    const double di = static_cast<double>(i), xi = static_cast<double>(in), xo = static_cast<double>(out);
    switch (mode) {
    case Grid::StrictAlignCorners:
        return out == 1 ? 0.0 : di * (xi - 1) / (xo - 1);
    case Grid::AlignCorners:
        return out == 1 ? (xi - 1) / 2 : di * (xi - 1) / (xo - 1);
    case Grid::Default:
        return di * xi / xo;
    case Grid::OffsetCorners: {
        const double delta = std::max(1.0, xi - 1) / xo;
        return delta / 2 + di * delta;
    }
    case Grid::UnalignCorners:
        return (di + 0.5) * xi / xo - 0.5;
    }
    return 0;
}

std::vector<Tap> linearTaps(Grid mode, int64_t in, int64_t out) {
    std::vector<Tap> taps(static_cast<std::size_t>(out));
    for (int64_t i = 0; i < out; ++i) {
        const double g = std::clamp(gridPoint(mode, i, in, out), 0.0, static_cast<double>(in - 1));
        Tap &t = taps[static_cast<std::size_t>(i)];
        t.lo = static_cast<int64_t>(std::floor(g));
        t.hi = std::min(t.lo + 1, in - 1);
        t.frac = static_cast<float>(g - static_cast<double>(t.lo));
    }
    return taps;
}

template <typename Source> std::vector<Tap> nearestTaps(int64_t in, int64_t out, Source source) {
    std::vector<Tap> taps(static_cast<std::size_t>(out));
    for (int64_t i = 0; i < out; ++i) {
        const auto s = std::clamp<int64_t>(static_cast<int64_t>(std::floor(source(i))), 0, in - 1);
        taps[static_cast<std::size_t>(i)] = Tap{s, s, 0.0f};
    }
    return taps;
}

// Resamples `data` (shape `shape`) along `axis` with the given taps into `result`.
void alongAxis(const float *data, Shape &shape, std::size_t axis, const std::vector<Tap> &taps, float *result) {
    int64_t outer = 1, inner = 1;
    for (std::size_t d = 0; d < axis; ++d)
        outer *= shape[d];
    for (std::size_t d = axis + 1; d < shape.size(); ++d)
        inner *= shape[d];
    const int64_t in = shape[axis], out = static_cast<int64_t>(taps.size());
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < out; ++i) {
            const Tap &t = taps[static_cast<std::size_t>(i)];
            const float *lo = data + (o * in + t.lo) * inner;
            const float *hi = data + (o * in + t.hi) * inner;
            float *dst = result + (o * out + i) * inner;
            for (int64_t k = 0; k < inner; ++k)
                dst[k] = t.frac == 0 ? lo[k] : lo[k] + (hi[k] - lo[k]) * t.frac;
        }
    shape[axis] = out;
}

// Runs the per-axis taps over the trailing dims and writes output 0.
void resampleTrailing(OpContext &ctx, const Tensor &xIn, const std::vector<std::vector<Tap>> &taps) {
    const Tensor x = xIn.asFloat();
    Shape shape = x.shape;
    const std::size_t first = shape.size() - taps.size();
    // Two work buffers, each as large as the largest stage, taken in turn.
    int64_t largest = 0;
    Shape staged = shape;
    for (std::size_t k = taps.size(); k-- > 0;) {
        staged[first + k] = static_cast<int64_t>(taps[k].size());
        largest = std::max(largest, elementCount(staged));
    }
    const ScratchSpace::Lease work = ctx.workspace().lease(static_cast<std::size_t>(2 * largest));
    const float *data = x.f();
    for (std::size_t k = taps.size(); k-- > 0;) {
        float *result = work.floats() + (data == work.floats() ? largest : 0);
        alongAxis(data, shape, first + k, taps[k], result);
        data = result;
    }
    Tensor &out = ctx.makeOutput(0, xIn.dataType, shape);
    const int64_t count = elementCount(shape);
    if (out.floats)
        std::copy(data, data + count, out.fw());
    else
        for (int64_t k = 0; k < count; ++k)
            out.iw()[k] = static_cast<int32_t>(std::lround(data[k]));
}

const Tensor &imageInput(OpContext &ctx, std::size_t minRank = 3) {
    const Tensor &x = ctx.require("x");
    if (x.shape.size() < minRank)
        ctx.fail("x must have rank " + std::to_string(minRank) + " or more, got " + shapeText(x.shape));
    if (x.strings || x.list)
        ctx.fail("x must be numeric");
    return x;
}

int64_t scaledSize(OpContext &ctx, int64_t size, double scale) {
    if (!(scale > 0) || !std::isfinite(scale))
        ctx.fail("scale factors must be positive");
    const double s = std::floor(static_cast<double>(size) * scale);
    if (s < 1 || s > 1e8)
        ctx.fail("scaled size out of range");
    return static_cast<int64_t>(s);
}

void upsampleNearestKernel(OpContext &ctx) {
    const Tensor &x = imageInput(ctx);
    const std::size_t r = x.shape.size();
    const double sh = ctx.floatParam("scale_factor_height", 1.0),
                 sw = ctx.floatParam("scale_factor_width", 1.0);
    const int64_t H = x.shape[r - 2], W = x.shape[r - 1];
    const int64_t H2 = scaledSize(ctx, H, sh), W2 = scaledSize(ctx, W, sw);
    resampleTrailing(ctx, x,
                     {nearestTaps(H, H2, [&](int64_t i) { return static_cast<double>(i) / sh; }),
                      nearestTaps(W, W2, [&](int64_t i) { return static_cast<double>(i) / sw; })});
}

void upsampleBilinearKernel(OpContext &ctx) {
    const Tensor &x = imageInput(ctx);
    const std::size_t r = x.shape.size();
    const double sh = ctx.floatParam("scale_factor_height", 1.0),
                 sw = ctx.floatParam("scale_factor_width", 1.0);
    const bool align = ctx.boolParam("align_corners", true);
    const bool halfPixel = ctx.opset() >= 16 ? ctx.boolParam("half_pixel_centers", !align) : !align;
    if (align && halfPixel)
        ctx.fail("align_corners and half_pixel_centers cannot both be true");
    const Grid mode = align ? Grid::StrictAlignCorners : (halfPixel ? Grid::UnalignCorners : Grid::Default);
    const int64_t H = x.shape[r - 2], W = x.shape[r - 1];
    const int64_t H2 = scaledSize(ctx, H, sh), W2 = scaledSize(ctx, W, sw);
    resampleTrailing(ctx, x, {linearTaps(mode, H, H2), linearTaps(mode, W, W2)});
}

int64_t targetSize(OpContext &ctx, const char *name, std::optional<int64_t> fallback) {
    const int64_t v = ctx.intParam(name, fallback);
    if (v < 1 || v > 100000000)
        ctx.fail(std::string(name) + " must be positive");
    return v;
}

void resizeNearestKernel(OpContext &ctx) {
    const Tensor &x = imageInput(ctx);
    const std::size_t r = x.shape.size();
    const int64_t H = x.shape[r - 2], W = x.shape[r - 1];
    const int64_t th = targetSize(ctx, "target_size_height", std::nullopt),
                  tw = targetSize(ctx, "target_size_width", std::nullopt);
    auto grid = [](int64_t in, int64_t out) {
        return [in, out](int64_t i) {
            return static_cast<double>(i) * static_cast<double>(in) / static_cast<double>(out);
        };
    };
    resampleTrailing(ctx, x, {nearestTaps(H, th, grid(H, th)), nearestTaps(W, tw, grid(W, tw))});
}

void resizeBilinearKernel(OpContext &ctx) {
    const Tensor &x = imageInput(ctx);
    const std::size_t r = x.shape.size();
    const int64_t H = x.shape[r - 2], W = x.shape[r - 1];
    const int64_t th = targetSize(ctx, "target_size_height", 1), tw = targetSize(ctx, "target_size_width", 1);
    const Grid mode = gridMode(ctx, ctx.stringParam("sampling_mode", "DEFAULT"));
    resampleTrailing(ctx, x, {linearTaps(mode, H, th), linearTaps(mode, W, tw)});
}

void resizeKernel(OpContext &ctx) {
    const Tensor &x = imageInput(ctx, 1);
    const std::vector<int64_t> shape = ctx.intsParam("shape");
    const int64_t dims = ctx.intParam("resized_dims");
    if (dims < 0 || dims > static_cast<int64_t>(shape.size()) ||
        dims > static_cast<int64_t>(x.shape.size()) || shape.size() > x.shape.size())
        ctx.fail("resized_dims/shape do not fit x " + shapeText(x.shape));
    const std::string interpolation = ctx.stringParam("interpolation_mode", "LINEAR");
    if (interpolation != "LINEAR" && interpolation != "NEAREST_NEIGHBOR")
        ctx.fail("unknown interpolation_mode \"" + interpolation + "\"");
    const Grid mode = gridMode(ctx, ctx.stringParam("sampling_mode", "DEFAULT"));
    std::vector<std::vector<Tap>> taps;
    for (int64_t k = 0; k < dims; ++k) {
        const int64_t in = x.shape[x.shape.size() - static_cast<std::size_t>(dims - k)];
        int64_t out = shape[shape.size() - static_cast<std::size_t>(dims - k)];
        if (out == 0)
            out = in;
        if (out < 0 || out > 100000000)
            ctx.fail("target size out of range");
        if (interpolation == "LINEAR")
            taps.push_back(linearTaps(mode, in, out));
        else
            taps.push_back(nearestTaps(in, out, [&](int64_t i) {
                return mode == Grid::Default ? gridPoint(mode, i, in, out)
                                             : std::round(gridPoint(mode, i, in, out));
            }));
    }
    resampleTrailing(ctx, x, taps);
}

void cropKernel(OpContext &ctx) {
    const Tensor &x = imageInput(ctx);
    const auto ch = ctx.intsParam("crop_height"), cw = ctx.intsParam("crop_width");
    if (ch.size() != 2 || cw.size() != 2)
        ctx.fail("crop_height and crop_width need two values");
    const std::size_t r = x.shape.size();
    const int64_t H = x.shape[r - 2], W = x.shape[r - 1];
    for (int64_t v : {ch[0], ch[1], cw[0], cw[1]})
        if (v < 0)
            ctx.fail("negative crop");
    if (ch[0] + ch[1] > H || cw[0] + cw[1] > W)
        ctx.fail("crop larger than the image");
    Shape shape = x.shape;
    shape[r - 2] = H - ch[0] - ch[1];
    shape[r - 1] = W - cw[0] - cw[1];
    Tensor &out = ctx.makeOutput(0, x.dataType, shape);
    const int64_t planes = x.numel() / std::max<int64_t>(H * W, 1);
    int64_t k = 0;
    for (int64_t p = 0; p < planes; ++p)
        for (int64_t h = ch[0]; h < H - ch[1]; ++h)
            for (int64_t w = cw[0]; w < W - cw[1]; ++w, ++k) {
                const int64_t src = (p * H + h) * W + w;
                if (out.floats)
                    out.fw()[k] = x.f()[src];
                else
                    out.iw()[k] = x.i()[src];
            }
}

// Sample positions inside a box [lo, hi] (input pixels) for `out` samples under a grid mode: the
// box takes the place of the input extent.
double boxPoint(Grid mode, int64_t i, double lo, double hi, int64_t out) {
    const double di = static_cast<double>(i), n = static_cast<double>(out), len = hi - lo;
    switch (mode) {
    case Grid::StrictAlignCorners:
        return out == 1 ? lo : lo + di * len / (n - 1);
    case Grid::AlignCorners:
        return out == 1 ? lo + len / 2 : lo + di * len / (n - 1);
    case Grid::Default:
        return lo + di * len / n;
    case Grid::OffsetCorners:
        return lo + (di + 0.5) * len / n;
    case Grid::UnalignCorners:
        return lo + (di + 0.5) * len / n - 0.5;
    }
    return lo;
}

void cropResizeKernel(OpContext &ctx) {
    const Tensor x = imageInput(ctx, 4).asFloat();
    if (x.shape.size() != 4)
        ctx.fail("x must be [B, C, H, W]");
    const int64_t B = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
    const bool v17 = ctx.opset() >= 17;
    const int64_t th = targetSize(ctx, "target_height", 1), tw = targetSize(ctx, "target_width", 1);
    const bool normalized = ctx.boolParam("normalized_coordinates", false);
    const double spatialScale = ctx.floatParam("spatial_scale", 1.0);
    const std::string boxMode = ctx.stringParam("box_coordinate_mode", "CORNERS_HEIGHT_FIRST");
    if (boxMode != "CORNERS_HEIGHT_FIRST" && boxMode != "CORNERS_WIDTH_FIRST" &&
        boxMode != "CENTER_SIZE_HEIGHT_FIRST" && boxMode != "CENTER_SIZE_WIDTH_FIRST")
        ctx.fail("unknown box_coordinate_mode \"" + boxMode + "\"");
    const Grid mode = gridMode(ctx, ctx.stringParam("sampling_mode", "DEFAULT"));
    const float padValue = ctx.opset() >= 16 ? static_cast<float>(ctx.floatParam("pad_value", 0.0)) : 0.0f;
    // Boxes as (batch index or -1 = every image, four values).
    std::vector<std::pair<int64_t, std::array<double, 4>>> boxes;
    if (v17) {
        const Tensor b = ctx.require("boxes").asFloat();
        if (b.shape.size() != 2 || b.shape[1] != 4)
            ctx.fail("boxes must be [N, 4]");
        const Tensor *indices = ctx.input("box_indices");
        if (indices && indices->numel() != b.shape[0])
            ctx.fail("box_indices needs one value per box");
        for (int64_t n = 0; n < b.shape[0]; ++n)
            boxes.push_back({indices ? static_cast<int64_t>(indices->at(n)) : n,
                             {b.f()[n * 4], b.f()[n * 4 + 1], b.f()[n * 4 + 2], b.f()[n * 4 + 3]}});
    } else {
        const Tensor roi = ctx.require("roi").asFloat();
        if (roi.shape.size() != 5 || roi.shape[1] != 1 || (roi.shape[2] != 4 && roi.shape[2] != 5))
            ctx.fail("roi must be [N, 1, 4 or 5, 1, 1]");
        const int64_t k = roi.shape[2];
        for (int64_t n = 0; n < roi.shape[0]; ++n) {
            const float *r = roi.f() + n * k;
            const int64_t o = k == 5 ? 1 : 0;
            boxes.push_back({k == 5 ? static_cast<int64_t>(r[0]) : -1, {r[o], r[o + 1], r[o + 2], r[o + 3]}});
        }
    }
    const bool perImage = !v17 && !boxes.empty() && boxes[0].first < 0;
    const int64_t images = perImage ? B : 1;
    Tensor &out = ctx.makeOutput(0, ctx.require("x").dataType,
                                 v17 ? Shape{static_cast<int64_t>(boxes.size()), C, th, tw}
                                     : Shape{static_cast<int64_t>(boxes.size()), images, C, th, tw});
    float *o = out.fw();
    for (const auto &[index, v] : boxes) {
        double y1, x1, y2, x2;
        const bool heightFirst = boxMode.find("HEIGHT_FIRST") != std::string::npos;
        const double a = heightFirst ? v[0] : v[1], b = heightFirst ? v[1] : v[0],
                     c = heightFirst ? v[2] : v[3], d = heightFirst ? v[3] : v[2];
        if (boxMode.rfind("CORNERS", 0) == 0) {
            y1 = a, x1 = b, y2 = c, x2 = d;
        } else {
            y1 = a - c / 2, x1 = b - d / 2, y2 = a + c / 2, x2 = b + d / 2;
        }
        if (normalized) {
            y1 *= static_cast<double>(H - 1), y2 *= static_cast<double>(H - 1);
            x1 *= static_cast<double>(W - 1), x2 *= static_cast<double>(W - 1);
        }
        y1 *= spatialScale, y2 *= spatialScale, x1 *= spatialScale, x2 *= spatialScale;
        for (int64_t img = 0; img < images; ++img) {
            const int64_t bi = perImage ? img : index;
            if (bi < 0 || bi >= B)
                ctx.fail("box batch index " + std::to_string(bi) + " out of range");
            for (int64_t ch = 0; ch < C; ++ch) {
                const float *plane = x.f() + (bi * C + ch) * H * W;
                for (int64_t i = 0; i < th; ++i)
                    for (int64_t j = 0; j < tw; ++j) {
                        const double py = boxPoint(mode, i, y1, y2, th), px = boxPoint(mode, j, x1, x2, tw);
                        if (py < 0 || py > static_cast<double>(H - 1) || px < 0 ||
                            px > static_cast<double>(W - 1)) {
                            *o++ = padValue;
                            continue;
                        }
                        const auto h0 = static_cast<int64_t>(std::floor(py)),
                                   w0 = static_cast<int64_t>(std::floor(px));
                        const int64_t h1 = std::min(h0 + 1, H - 1), w1 = std::min(w0 + 1, W - 1);
                        const float fy = static_cast<float>(py - static_cast<double>(h0)),
                                    fx = static_cast<float>(px - static_cast<double>(w0));
                        const float top = plane[h0 * W + w0] + (plane[h0 * W + w1] - plane[h0 * W + w0]) * fx;
                        const float bottom =
                            plane[h1 * W + w0] + (plane[h1 * W + w1] - plane[h1 * W + w0]) * fx;
                        *o++ = top + (bottom - top) * fy;
                    }
            }
        }
    }
}

} // namespace

void registerResizeKernels(KernelTable &t) {
    t["upsample_nearest_neighbor"] = upsampleNearestKernel;
    t["upsample_bilinear"] = upsampleBilinearKernel;
    t["resize_nearest_neighbor"] = resizeNearestKernel;
    t["resize_bilinear"] = resizeBilinearKernel;
    t["resize"] = resizeKernel;
    t["crop"] = cropKernel;
    t["crop_resize"] = cropResizeKernel;
}

} // namespace platform::coreml::mil
