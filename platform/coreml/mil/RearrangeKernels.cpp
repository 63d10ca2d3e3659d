// Data rearrangement: reverse, reverse_sequence, flatten2d, reshape_like, sliding_windows,
// depth_to_space, space_to_depth, pixel_shuffle, pixel_unshuffle, space_to_batch, batch_to_space.
#include "platform/coreml/mil/OpContext.h"

namespace platform::coreml::mil {

namespace {

// out[k] = x[source(k)] for every output element; source < 0 writes zero.
template <typename Source> void copyMapped(OpContext &ctx, const Tensor &x, Shape outShape, Source source) {
    if (x.strings || x.list)
        ctx.fail("x must be a numeric tensor");
    Tensor &out = ctx.makeOutput(0, x.dataType, std::move(outShape));
    const int64_t n = out.numel();
    if (x.floats) {
        for (int64_t k = 0; k < n; ++k) {
            const int64_t s = source(k);
            out.fw()[k] = s < 0 ? 0.0f : x.f()[s];
        }
    } else {
        for (int64_t k = 0; k < n; ++k) {
            const int64_t s = source(k);
            out.iw()[k] = s < 0 ? 0 : x.i()[s];
        }
    }
}

// Multi-index of flat position k in `shape`.
std::vector<int64_t> unravel(int64_t k, const Shape &shape) {
    std::vector<int64_t> idx(shape.size());
    for (std::size_t d = shape.size(); d-- > 0;) {
        idx[d] = k % shape[d];
        k /= shape[d];
    }
    return idx;
}

int64_t ravel(const std::vector<int64_t> &idx, const Shape &shape) {
    int64_t k = 0;
    for (std::size_t d = 0; d < shape.size(); ++d)
        k = k * shape[d] + idx[d];
    return k;
}

void reverseKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    std::vector<bool> flip(x.shape.size(), !ctx.has("axes"));
    if (ctx.has("axes"))
        for (int64_t a : ctx.intsParam("axes"))
            flip[static_cast<std::size_t>(ctx.axis(a, rank))] = true;
    copyMapped(ctx, x, x.shape, [&](int64_t k) {
        auto idx = unravel(k, x.shape);
        for (std::size_t d = 0; d < idx.size(); ++d)
            if (flip[d])
                idx[d] = x.shape[d] - 1 - idx[d];
        return ravel(idx, x.shape);
    });
}

void reverseSequenceKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const Tensor &lengths = ctx.require("lengths");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const auto seq = static_cast<std::size_t>(ctx.axis(ctx.intParam("seq_axis", 0), rank));
    const auto batch = static_cast<std::size_t>(ctx.axis(ctx.intParam("batch_axis", 0), rank));
    if (seq == batch)
        ctx.fail("seq_axis and batch_axis must differ");
    if (lengths.numel() != x.shape[batch])
        ctx.fail("lengths needs one value per batch entry");
    for (int64_t b = 0; b < lengths.numel(); ++b)
        if (lengths.at(b) < 0 || lengths.at(b) > static_cast<double>(x.shape[seq]))
            ctx.fail("length " + std::to_string(static_cast<int64_t>(lengths.at(b))) + " out of range");
    copyMapped(ctx, x, x.shape, [&](int64_t k) {
        auto idx = unravel(k, x.shape);
        const auto len = static_cast<int64_t>(lengths.at(idx[batch]));
        if (idx[seq] < len)
            idx[seq] = len - 1 - idx[seq];
        return ravel(idx, x.shape);
    });
}

void flatten2dKernel(OpContext &ctx) {
    Tensor x = ctx.require("x");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const int64_t a = ctx.intParam("axis", 1);
    if (a < -rank || a > rank)
        ctx.fail("axis " + std::to_string(a) + " out of range for rank " + std::to_string(rank));
    const int64_t axis = a < 0 ? a + rank : a;
    int64_t outer = 1, inner = 1;
    for (int64_t d = 0; d < rank; ++d)
        (d < axis ? outer : inner) *= x.shape[static_cast<std::size_t>(d)];
    x.shape = {outer, inner};
    ctx.outputs.at(0) = x;
}

void reshapeLikeKernel(OpContext &ctx) {
    Tensor x = ctx.require("x");
    const auto refs = ctx.tuple("ref_tensors");
    const auto begins = ctx.tuple("begins"), ends = ctx.tuple("ends"), masks = ctx.tuple("end_masks");
    if (begins.size() != refs.size() || ends.size() != refs.size() || masks.size() != refs.size())
        ctx.fail("ref_tensors, begins, ends and end_masks differ in length");
    Shape shape;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const int64_t rank = static_cast<int64_t>(refs[i]->shape.size());
        auto norm = [&](double v) {
            auto p = static_cast<int64_t>(v);
            if (p < 0)
                p += rank;
            if (p < 0 || p > rank)
                ctx.fail("begin/end out of range for rank " + std::to_string(rank));
            return p;
        };
        const int64_t b = norm(begins[i]->at(0));
        const int64_t e = masks[i]->at(0) != 0 ? rank : norm(ends[i]->at(0));
        for (int64_t d = b; d < e; ++d)
            shape.push_back(refs[i]->shape[static_cast<std::size_t>(d)]);
    }
    if (elementCount(shape) != x.numel())
        ctx.fail("cannot reshape " + shapeText(x.shape) + " to " + shapeText(shape));
    x.shape = shape;
    ctx.outputs.at(0) = x;
}

void slidingWindowsKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis"), rank));
    const int64_t size = ctx.intParam("size"), stride = ctx.intParam("stride", 1);
    if (size < 1 || stride < 1)
        ctx.fail("size and stride must be positive");
    const int64_t n = x.shape[axis];
    if (n < size)
        ctx.fail("window size " + std::to_string(size) + " exceeds the axis length " + std::to_string(n));
    Shape outShape = x.shape;
    outShape[axis] = (n - size) / stride + 1;
    outShape.insert(outShape.begin() + static_cast<std::ptrdiff_t>(axis) + 1, size);
    copyMapped(ctx, x, outShape, [&](int64_t k) {
        auto idx = unravel(k, outShape);
        const int64_t w = idx[axis], j = idx[axis + 1];
        idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(axis) + 1);
        idx[axis] = w * stride + j;
        return ravel(idx, x.shape);
    });
}

// The 4-D block moves. `down` = depth grows (space_to_depth / pixel_unshuffle); `crd` = PyTorch's
// channel-major order instead of TensorFlow's block-major one.
void blockMove(OpContext &ctx, const char *param, bool down, bool crd) {
    const Tensor &x = ctx.require("x");
    if (x.shape.size() != 4)
        ctx.fail("x must be [N, C, H, W]");
    const int64_t b = ctx.intParam(param);
    if (b < 1)
        ctx.fail(std::string(param) + " must be positive");
    const int64_t N = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
    Shape outShape;
    if (down) {
        if (H % b || W % b)
            ctx.fail("H and W must be multiples of " + std::to_string(b));
        outShape = {N, C * b * b, H / b, W / b};
    } else {
        if (C % (b * b))
            ctx.fail("C must be a multiple of " + std::to_string(b * b));
        outShape = {N, C / (b * b), H * b, W * b};
    }
    // The "small" side: channels c < Cs, spatial h < Hs; the big side spatial Hs*b.
    const int64_t Cs = down ? C : outShape[1], Hs = down ? outShape[2] : H, Ws = down ? outShape[3] : W;
    auto deepChannel = [&](int64_t c, int64_t i, int64_t j) {
        return crd ? c * b * b + i * b + j : (i * b + j) * Cs + c;
    };
    copyMapped(ctx, x, outShape, [&](int64_t k) {
        const auto o = unravel(k, outShape);
        if (down) { // o = [n, deep channel, h, w]
            const int64_t cd = o[1];
            int64_t c, i, j;
            if (crd) {
                c = cd / (b * b);
                i = (cd / b) % b;
                j = cd % b;
            } else {
                c = cd % Cs;
                i = (cd / Cs) / b;
                j = (cd / Cs) % b;
            }
            return ((o[0] * C + c) * H + o[2] * b + i) * W + o[3] * b + j;
        }
        // o = [n, c, big h, big w]
        const int64_t h = o[2] / b, i = o[2] % b, w = o[3] / b, j = o[3] % b;
        return ((o[0] * C + deepChannel(o[1], i, j)) * Hs + h) * Ws + w;
    });
}

void spaceToBatchKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    if (x.shape.size() != 4)
        ctx.fail("x must be [N, C, H, W]");
    const auto block = ctx.intsParam("block_shape");
    const auto pads = ctx.intsParam("paddings");
    if (block.size() != 2 || pads.size() != 4 || block[0] < 1 || block[1] < 1)
        ctx.fail("block_shape must hold 2 positive values and paddings 2x2");
    for (int64_t p : pads)
        if (p < 0)
            ctx.fail("negative padding");
    const int64_t N = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
    const int64_t Hp = H + pads[0] + pads[1], Wp = W + pads[2] + pads[3];
    if (Hp % block[0] || Wp % block[1])
        ctx.fail("padded H and W must be multiples of the block shape");
    const Shape outShape{N * block[0] * block[1], C, Hp / block[0], Wp / block[1]};
    copyMapped(ctx, x, outShape, [&](int64_t k) -> int64_t {
        const auto o = unravel(k, outShape);
        const int64_t phase = o[0] / N, n = o[0] % N, i = phase / block[1], j = phase % block[1];
        const int64_t h = o[2] * block[0] + i - pads[0], w = o[3] * block[1] + j - pads[2];
        if (h < 0 || h >= H || w < 0 || w >= W)
            return -1;
        return ((n * C + o[1]) * H + h) * W + w;
    });
}

void batchToSpaceKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    if (x.shape.size() != 4)
        ctx.fail("x must be [N, C, H, W]");
    const auto block = ctx.intsParam("block_shape");
    const auto crops = ctx.intsParam("crops");
    if (block.size() != 2 || crops.size() != 4 || block[0] < 1 || block[1] < 1)
        ctx.fail("block_shape must hold 2 positive values and crops 2x2");
    const int64_t N = x.shape[0], C = x.shape[1], H = x.shape[2], W = x.shape[3];
    if (N % (block[0] * block[1]))
        ctx.fail("the batch must be a multiple of the block size");
    const int64_t No = N / (block[0] * block[1]);
    const int64_t Ho = H * block[0] - crops[0] - crops[1], Wo = W * block[1] - crops[2] - crops[3];
    for (int64_t c : crops)
        if (c < 0)
            ctx.fail("negative crop");
    if (Ho < 0 || Wo < 0)
        ctx.fail("crops exceed the output size");
    const Shape outShape{No, C, Ho, Wo};
    copyMapped(ctx, x, outShape, [&](int64_t k) {
        const auto o = unravel(k, outShape);
        const int64_t h = o[2] + crops[0], w = o[3] + crops[2];
        const int64_t i = h % block[0], j = w % block[1];
        const int64_t n = (i * block[1] + j) * No + o[0];
        return ((n * C + o[1]) * H + h / block[0]) * W + w / block[1];
    });
}

} // namespace

void registerRearrangeKernels(KernelTable &t) {
    t["reverse"] = reverseKernel;
    t["reverse_sequence"] = reverseSequenceKernel;
    t["flatten2d"] = flatten2dKernel;
    t["reshape_like"] = reshapeLikeKernel;
    t["sliding_windows"] = slidingWindowsKernel;
    t["depth_to_space"] = [](OpContext &ctx) { blockMove(ctx, "block_size", false, false); };
    t["space_to_depth"] = [](OpContext &ctx) { blockMove(ctx, "block_size", true, false); };
    t["pixel_shuffle"] = [](OpContext &ctx) { blockMove(ctx, "upscale_factor", false, true); };
    t["pixel_unshuffle"] = [](OpContext &ctx) { blockMove(ctx, "downscale_factor", true, true); };
    t["space_to_batch"] = spaceToBatchKernel;
    t["batch_to_space"] = batchToSpaceKernel;
}

} // namespace platform::coreml::mil
