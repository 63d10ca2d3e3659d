// Sparse weight decompression (constexpr_sparse_to_dense, constexpr_lut_to_sparse,
// constexpr_sparse_blockwise_shift_scale) and the random generators.
#include "platform/coreml/mil/OpContext.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace platform::coreml::mil {

namespace {

// The mask as one 0/1 flag per dense position. The older form packs it into uint8 bytes (LSB
// first) next to an explicit shape; the newer one is a uint1 tensor of the dense shape.
std::vector<uint8_t> maskFlags(OpContext &ctx, const Tensor &mask, const Shape &shape, bool packed) {
    const int64_t n = elementCount(shape);
    std::vector<uint8_t> flags(static_cast<std::size_t>(n));
    if (packed) {
        if (mask.numel() * 8 < n)
            ctx.fail("mask too short for shape " + shapeText(shape));
        for (int64_t k = 0; k < n; ++k)
            flags[static_cast<std::size_t>(k)] = (static_cast<uint32_t>(mask.at(k / 8)) >> (k % 8)) & 1u;
    } else {
        if (mask.numel() != n)
            ctx.fail("mask size differs from the shape");
        for (int64_t k = 0; k < n; ++k)
            flags[static_cast<std::size_t>(k)] = mask.at(k) != 0;
    }
    return flags;
}

int64_t countSet(const std::vector<uint8_t> &flags) {
    return std::count(flags.begin(), flags.end(), uint8_t{1});
}

void sparseToDenseKernel(OpContext &ctx) {
    const Tensor &values = ctx.require("nonzero_data");
    const Tensor &mask = ctx.require("mask");
    const bool packed = ctx.has("shape");
    Shape shape = packed ? Shape(ctx.intsParam("shape")) : mask.shape;
    for (int64_t d : shape)
        if (d < 0)
            ctx.fail("negative dimension in shape");
    const auto flags = maskFlags(ctx, mask, shape, packed);
    if (countSet(flags) != values.numel())
        ctx.fail("nonzero_data holds " + std::to_string(values.numel()) + " values for " +
                 std::to_string(countSet(flags)) + " mask bits");
    Tensor &out = ctx.makeOutput(
        0, isFloat(ctx.outputType()) || !values.floats ? ctx.outputType() : values.dataType, shape);
    int64_t next = 0;
    for (std::size_t k = 0; k < flags.size(); ++k) {
        const double v = flags[k] ? values.at(next++) : 0.0;
        if (out.floats)
            out.fw()[k] = static_cast<float>(v);
        else
            out.iw()[k] = static_cast<int32_t>(v);
    }
}

void setMaskOutput(OpContext &ctx, const Shape &shape, const std::vector<uint8_t> &flags) {
    Tensor &m = ctx.makeOutput(0, DataType::U1, shape);
    for (std::size_t k = 0; k < flags.size(); ++k)
        m.iw()[k] = flags[k];
}

void sparseBlockwiseKernel(OpContext &ctx) {
    const Tensor &mask = ctx.require("data_mask");
    const Tensor data = ctx.require("nonzero_data").asFloat();
    const Tensor scale = ctx.require("scale").asFloat();
    const Tensor *offsetIn = ctx.input("offset");
    const Tensor offset = offsetIn ? offsetIn->asFloat() : Tensor{};
    const Shape &shape = mask.shape;
    const auto flags = maskFlags(ctx, mask, shape, false);
    if (countSet(flags) != data.numel())
        ctx.fail("nonzero_data size differs from the mask's set bits");
    const std::size_t rank = shape.size();
    if (scale.shape.size() != rank || (offsetIn && offset.shape != scale.shape))
        ctx.fail("scale/offset rank differs from the mask");
    std::vector<int64_t> block(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        if (scale.shape[d] <= 0 || shape[d] % scale.shape[d] != 0)
            ctx.fail("mask dims must divide by scale dims");
        block[d] = shape[d] / scale.shape[d];
    }
    const auto strides = contiguousStrides(scale.shape);
    setMaskOutput(ctx, shape, flags);
    Tensor &out =
        ctx.makeOutput(1, isFloat(ctx.outputType(1)) ? ctx.outputType(1) : scale.dataType, {data.numel()});
    int64_t next = 0;
    std::vector<int64_t> p(rank, 0);
    for (std::size_t k = 0; k < flags.size(); ++k) {
        if (flags[k]) {
            int64_t s = 0;
            for (std::size_t d = 0; d < rank; ++d)
                s += (p[d] / block[d]) * strides[d];
            out.fw()[next] = scale.f()[s] * (data.f()[next] - (offsetIn ? offset.f()[s] : 0.0f));
            ++next;
        }
        for (std::size_t d = rank; d-- > 0;) {
            if (++p[d] < shape[d])
                break;
            p[d] = 0;
        }
    }
}

void lutToSparseKernel(OpContext &ctx) {
    const Tensor &mask = ctx.require("indices_mask");
    const Tensor &indices = ctx.require("indices_nonzero_data");
    const Tensor &lut = ctx.require("lut");
    const Shape &S = mask.shape;
    const std::size_t K = S.size();
    const auto flags = maskFlags(ctx, mask, S, false);
    if (countSet(flags) != indices.numel())
        ctx.fail("indices_nonzero_data size differs from the mask's set bits");
    if (lut.shape.size() != K + 2)
        ctx.fail("lut rank must be mask rank + 2");
    const int64_t palettes = lut.shape[K], vec = lut.shape[K + 1];
    std::vector<int64_t> group(K);
    for (std::size_t d = 0; d < K; ++d) {
        if (lut.shape[d] <= 0 || S[d] % lut.shape[d] != 0)
            ctx.fail("mask dims must divide by lut groups");
        group[d] = S[d] / lut.shape[d];
    }
    const auto axis = static_cast<std::size_t>(
        vec > 1 ? ctx.axis(ctx.intParam("vector_axis"), static_cast<int64_t>(K)) : 0);
    // Rank of each set position among the set positions.
    std::vector<int64_t> rank(flags.size(), -1);
    int64_t next = 0;
    for (std::size_t k = 0; k < flags.size(); ++k)
        if (flags[k])
            rank[k] = next++;
    Shape expanded = S;
    if (vec > 1)
        expanded[axis] *= vec;
    const auto lutStrides = contiguousStrides(lut.shape);
    std::vector<uint8_t> outFlags(static_cast<std::size_t>(elementCount(expanded)));
    std::vector<float> values;
    std::vector<int64_t> q(K, 0), p(K);
    for (std::size_t k = 0; k < outFlags.size(); ++k) {
        p = q;
        int64_t j = 0;
        if (vec > 1) {
            p[axis] = q[axis] / vec;
            j = q[axis] % vec;
        }
        int64_t flat = 0;
        for (std::size_t d = 0; d < K; ++d)
            flat = flat * S[d] + p[d];
        if (flags[static_cast<std::size_t>(flat)]) {
            outFlags[k] = 1;
            const auto index = static_cast<int64_t>(indices.at(rank[static_cast<std::size_t>(flat)]));
            if (index < 0 || index >= palettes)
                ctx.fail("palette index out of range");
            int64_t at = index * lutStrides[K] + j;
            for (std::size_t d = 0; d < K; ++d)
                at += (p[d] / group[d]) * lutStrides[d];
            values.push_back(static_cast<float>(lut.at(at)));
        }
        for (std::size_t d = K; d-- > 0;) {
            if (++q[d] < expanded[d])
                break;
            q[d] = 0;
        }
    }
    setMaskOutput(ctx, expanded, outFlags);
    Tensor &out = ctx.makeOutput(1, isFloat(ctx.outputType(1)) ? ctx.outputType(1) : lut.dataType,
                                 {static_cast<int64_t>(values.size())});
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (out.floats)
            out.fw()[k] = values[k];
        else
            out.iw()[k] = static_cast<int32_t>(values[k]);
    }
}

std::mt19937_64 generator(OpContext &ctx) {
    const int64_t seed = ctx.intParam("seed", -1);
    if (seed < 0)
        return std::mt19937_64(std::random_device{}());
    return std::mt19937_64(static_cast<uint64_t>(seed));
}

Shape randomShape(OpContext &ctx) {
    Shape shape = ctx.intsParam("shape");
    for (int64_t d : shape)
        if (d < 0)
            ctx.fail("negative dimension in shape");
    return shape;
}

template <typename Draw> void fillRandom(OpContext &ctx, const char *typeFrom, Draw draw) {
    const Shape shape = randomShape(ctx);
    DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
    if (const Tensor *t = ctx.input(typeFrom); t && isFloat(t->dataType))
        type = t->dataType;
    auto gen = generator(ctx);
    Tensor &out = ctx.makeOutput(0, type, shape);
    for (int64_t k = 0; k < out.numel(); ++k)
        out.fw()[k] = static_cast<float>(draw(gen));
}

void categoricalKernel(OpContext &ctx) {
    const Tensor x = ctx.require("x").asFloat();
    if (x.shape.empty())
        ctx.fail("x must be [..., C]");
    const std::string mode = ctx.stringParam("mode", "logits");
    if (mode != "logits" && mode != "probs")
        ctx.fail("mode must be logits or probs");
    const int64_t size = ctx.intParam("size", 1);
    if (size < 1)
        ctx.fail("size must be positive");
    const int64_t C = x.shape.back(), rows = C ? x.numel() / C : 0;
    Shape shape = x.shape;
    shape.back() = size;
    auto gen = generator(ctx);
    Tensor &out = ctx.makeOutput(0, ctx.outputType(), shape);
    std::vector<double> weights(static_cast<std::size_t>(C));
    for (int64_t r = 0; r < rows; ++r) {
        const float *row = x.f() + r * C;
        const double mx = mode == "logits" ? *std::max_element(row, row + C) : 0.0;
        for (int64_t c = 0; c < C; ++c)
            weights[static_cast<std::size_t>(c)] =
                mode == "logits" ? std::exp(row[c] - mx) : std::max(0.0f, row[c]);
        std::discrete_distribution<int64_t> pick(weights.begin(), weights.end());
        for (int64_t s = 0; s < size; ++s) {
            const auto v = pick(gen);
            if (out.floats)
                out.fw()[r * size + s] = static_cast<float>(v);
            else
                out.iw()[r * size + s] = static_cast<int32_t>(v);
        }
    }
}

} // namespace

void registerSparseRandomKernels(KernelTable &t) {
    t["constexpr_sparse_to_dense"] = sparseToDenseKernel;
    t["constexpr_sparse_blockwise_shift_scale"] = sparseBlockwiseKernel;
    t["constexpr_lut_to_sparse"] = lutToSparseKernel;
    t["random_uniform"] = [](OpContext &ctx) {
        const double lo = ctx.floatParam("low", 0.0), hi = ctx.floatParam("high", 1.0);
        if (!(lo < hi))
            ctx.fail("low must be below high");
        fillRandom(ctx, "low",
                   [&](std::mt19937_64 &g) { return std::uniform_real_distribution<double>(lo, hi)(g); });
    };
    t["random_normal"] = [](OpContext &ctx) {
        const double mean = ctx.floatParam("mean", 0.0), sd = ctx.floatParam("stddev", 1.0);
        if (!(sd >= 0))
            ctx.fail("stddev must not be negative");
        fillRandom(ctx, "mean",
                   [&](std::mt19937_64 &g) { return std::normal_distribution<double>(mean, sd)(g); });
    };
    t["random_bernoulli"] = [](OpContext &ctx) {
        const double p = ctx.floatParam("prob", 0.5);
        if (!(p >= 0 && p <= 1))
            ctx.fail("prob must be in [0, 1]");
        fillRandom(ctx, "prob",
                   [&](std::mt19937_64 &g) { return std::bernoulli_distribution(p)(g) ? 1.0 : 0.0; });
    };
    t["random_categorical"] = categoricalKernel;
}

} // namespace platform::coreml::mil
