// Index-driven ops: gather_nd, scatter, scatter_along_axis, scatter_nd, one_hot, non_zero, argsort.
#include "platform/coreml/mil/OpContext.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace platform::coreml::mil {

namespace {

// A mutable copy of x in its own storage.
Tensor copyOf(const Tensor &x) {
    Tensor out = Tensor::make(x.dataType, x.shape);
    const auto n = static_cast<std::size_t>(x.numel());
    if (x.floats)
        std::memcpy(out.fw(), x.f(), n * sizeof(float));
    else
        std::memcpy(out.iw(), x.i(), n * sizeof(int32_t));
    return out;
}

// Negative indices count from the end; anything else out of range is refused (a write there would
// corrupt memory, a read has no value).
int64_t checkedIndex(const OpContext &ctx, double raw, int64_t dim) {
    auto i = static_cast<int64_t>(raw);
    if (i < 0)
        i += dim;
    if (i < 0 || i >= dim)
        ctx.fail("index " + std::to_string(static_cast<int64_t>(raw)) +
                 " out of range for dimension of size " + std::to_string(dim));
    return i;
}

enum class Mode { Update, Add, Sub, Mul, Div, Max, Min };

Mode scatterMode(OpContext &ctx) {
    const std::string m = ctx.stringParam("mode", "add");
    if (m == "update")
        return Mode::Update;
    if (m == "add")
        return Mode::Add;
    if (m == "sub")
        return Mode::Sub;
    if (m == "mul")
        return Mode::Mul;
    if (m == "div")
        return Mode::Div;
    if (m == "max")
        return Mode::Max;
    if (m == "min")
        return Mode::Min;
    ctx.fail("unknown mode \"" + m + "\"");
}

template <typename T> T combine(Mode mode, T a, T b) {
    switch (mode) {
    case Mode::Update:
        return b;
    case Mode::Add:
        return a + b;
    case Mode::Sub:
        return a - b;
    case Mode::Mul:
        return a * b;
    case Mode::Div:
        if constexpr (std::is_integral_v<T>)
            return b == 0 ? 0 : a / b;
        else
            return a / b;
    case Mode::Max:
        return a > b ? a : b;
    case Mode::Min:
        return a < b ? a : b;
    }
    return b;
}

// out[target(k)] OP= updates[k] for every update element.
template <typename Target>
void scatterInto(OpContext &ctx, const Tensor &data, const Tensor &updates, Target target) {
    if (data.isFloatStorage() != updates.isFloatStorage())
        ctx.fail("data and updates differ in type");
    const Mode mode = scatterMode(ctx);
    Tensor out = copyOf(data);
    for (int64_t k = 0; k < updates.numel(); ++k) {
        const int64_t t = target(k);
        if (out.floats)
            out.fw()[t] = combine(mode, out.f()[t], updates.f()[k]);
        else
            out.iw()[t] = combine(mode, out.i()[t], updates.i()[k]);
    }
    ctx.outputs.at(0) = out;
}

void scatterKernel(OpContext &ctx) {
    const Tensor &data = ctx.require("data"), &indices = ctx.require("indices"),
                 &updates = ctx.require("updates");
    const int64_t rank = static_cast<int64_t>(data.shape.size());
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", 0), rank));
    if (indices.shape.size() != 1)
        ctx.fail("indices must be 1-D");
    Shape want = data.shape;
    want[axis] = indices.numel();
    if (updates.shape != want)
        ctx.fail("updates " + shapeText(updates.shape) + " must be " + shapeText(want));
    int64_t inner = 1;
    for (std::size_t d = axis + 1; d < data.shape.size(); ++d)
        inner *= data.shape[d];
    const int64_t n = indices.numel(), dim = data.shape[axis];
    std::vector<int64_t> resolved(static_cast<std::size_t>(n));
    for (int64_t j = 0; j < n; ++j)
        resolved[static_cast<std::size_t>(j)] = checkedIndex(ctx, indices.at(j), dim);
    scatterInto(ctx, data, updates, [&](int64_t k) {
        const int64_t outer = k / (n * inner), j = (k / inner) % n, in = k % inner;
        return (outer * dim + resolved[static_cast<std::size_t>(j)]) * inner + in;
    });
}

void scatterAlongAxisKernel(OpContext &ctx) {
    const Tensor &data = ctx.require("data"), &indices = ctx.require("indices"),
                 &updates = ctx.require("updates");
    const int64_t rank = static_cast<int64_t>(data.shape.size());
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", 0), rank));
    if (indices.shape.size() != data.shape.size() || updates.shape != indices.shape)
        ctx.fail("indices and updates must have the rank of data and one shape");
    for (std::size_t d = 0; d < data.shape.size(); ++d)
        if (d != axis && indices.shape[d] != data.shape[d])
            ctx.fail("indices " + shapeText(indices.shape) + " differ from data " + shapeText(data.shape) +
                     " outside the axis");
    int64_t inner = 1;
    for (std::size_t d = axis + 1; d < data.shape.size(); ++d)
        inner *= data.shape[d];
    const int64_t n = indices.shape[axis], dim = data.shape[axis];
    scatterInto(ctx, data, updates, [&](int64_t k) {
        const int64_t outer = k / (n * inner), in = k % inner;
        return (outer * dim + checkedIndex(ctx, indices.at(k), dim)) * inner + in;
    });
}

// Row-major offset of the slice addressed by index tuple `row` (depth = last dim of indices).
int64_t ndOffset(const OpContext &ctx, const Tensor &indices, int64_t row, const Shape &shape,
                 int64_t depth) {
    int64_t offset = 0;
    for (int64_t d = 0; d < depth; ++d)
        offset = offset * shape[static_cast<std::size_t>(d)] +
                 checkedIndex(ctx, indices.at(row * depth + d), shape[static_cast<std::size_t>(d)]);
    return offset;
}

void scatterNdKernel(OpContext &ctx) {
    const Tensor &data = ctx.require("data"), &indices = ctx.require("indices"),
                 &updates = ctx.require("updates");
    if (indices.shape.empty())
        ctx.fail("indices must have at least one dim");
    const int64_t depth = indices.shape.back();
    if (depth < 1 || depth > static_cast<int64_t>(data.shape.size()))
        ctx.fail("index depth " + std::to_string(depth) + " exceeds the rank of data");
    Shape want(indices.shape.begin(), indices.shape.end() - 1);
    want.insert(want.end(), data.shape.begin() + depth, data.shape.end());
    if (updates.shape != want)
        ctx.fail("updates " + shapeText(updates.shape) + " must be " + shapeText(want));
    const int64_t slice = elementCount(Shape(data.shape.begin() + depth, data.shape.end()));
    scatterInto(ctx, data, updates, [&](int64_t k) {
        return ndOffset(ctx, indices, k / slice, data.shape, depth) * slice + k % slice;
    });
}

void gatherNdKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x"), &indices = ctx.require("indices");
    if (!indices.isIntStorage() || indices.shape.empty())
        ctx.fail("indices must be integers with at least one dim");
    const int64_t batchDims = ctx.intParam("batch_dims", 0);
    const int64_t depth = indices.shape.back();
    const auto b = static_cast<std::size_t>(batchDims);
    if (batchDims < 0 || b >= indices.shape.size() || b + static_cast<std::size_t>(depth) > x.shape.size())
        ctx.fail("invalid batch_dims or index depth");
    for (std::size_t d = 0; d < b; ++d)
        if (x.shape[d] != indices.shape[d])
            ctx.fail("batch dims of x and indices differ");
    Shape outShape(indices.shape.begin(), indices.shape.end() - 1);
    outShape.insert(outShape.end(), x.shape.begin() + static_cast<std::ptrdiff_t>(b) + depth, x.shape.end());
    const Shape addressed(x.shape.begin() + static_cast<std::ptrdiff_t>(b),
                          x.shape.begin() + static_cast<std::ptrdiff_t>(b) + depth);
    const int64_t slice =
        elementCount(Shape(x.shape.begin() + static_cast<std::ptrdiff_t>(b) + depth, x.shape.end()));
    const int64_t perBatchX = elementCount(addressed) * slice;
    const int64_t rows = elementCount(Shape(indices.shape.begin(), indices.shape.end() - 1));
    const int64_t rowsPerBatch =
        elementCount(Shape(indices.shape.begin() + static_cast<std::ptrdiff_t>(b), indices.shape.end() - 1));
    if (x.strings || x.list)
        ctx.fail("x must be a numeric tensor");
    Tensor &out = ctx.makeOutput(0, x.dataType, outShape);
    for (int64_t r = 0; r < rows; ++r) {
        int64_t offset = 0;
        for (int64_t d = 0; d < depth; ++d)
            offset = offset * addressed[static_cast<std::size_t>(d)] +
                     checkedIndex(ctx, indices.at(r * depth + d), addressed[static_cast<std::size_t>(d)]);
        const int64_t src = (rowsPerBatch ? r / rowsPerBatch : 0) * perBatchX + offset * slice;
        const auto bytes = static_cast<std::size_t>(slice) * 4;
        if (x.floats)
            std::memcpy(out.fw() + r * slice, x.f() + src, bytes);
        else
            std::memcpy(out.iw() + r * slice, x.i() + src, bytes);
    }
}

void oneHotKernel(OpContext &ctx) {
    const Tensor &indices = ctx.require("indices");
    if (!indices.isIntStorage())
        ctx.fail("indices must be integers");
    const int64_t size = ctx.intParam("one_hot_vector_size");
    if (size < 0)
        ctx.fail("one_hot_vector_size must not be negative");
    const int64_t rank = static_cast<int64_t>(indices.shape.size());
    int64_t axis = ctx.intParam("axis", -1);
    if (axis < -rank - 1 || axis > rank)
        ctx.fail("axis " + std::to_string(axis) + " out of range");
    if (axis < 0)
        axis += rank + 1;
    const double on = ctx.floatParam("on_value", 1.0), off = ctx.floatParam("off_value", 0.0);
    Shape outShape = indices.shape;
    outShape.insert(outShape.begin() + axis, size);
    int64_t inner = 1;
    for (std::size_t d = static_cast<std::size_t>(axis); d < indices.shape.size(); ++d)
        inner *= indices.shape[d];
    DataType type = ctx.outputType();
    if (const Tensor *v = ctx.input("on_value"))
        type = v->dataType;
    Tensor &out = ctx.makeOutput(0, type, outShape);
    // Everything is `off` but the one element each index hits, so only the indices are walked.
    const int64_t n = out.numel();
    if (out.floats)
        std::fill_n(out.fw(), n, static_cast<float>(off));
    else
        std::fill_n(out.iw(), n, static_cast<int32_t>(off));
    const int64_t outerCount = n == 0 ? 0 : n / (size * inner);
    const int32_t *hits = indices.i();
    for (int64_t outer = 0; outer < outerCount; ++outer)
        for (int64_t in = 0; in < inner; ++in) {
            const int64_t c = hits[outer * inner + in];
            if (c < 0 || c >= size)
                continue;
            const int64_t k = (outer * size + c) * inner + in;
            if (out.floats)
                out.fw()[k] = static_cast<float>(on);
            else
                out.iw()[k] = static_cast<int32_t>(on);
        }
}

void nonZeroKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    if (x.strings || x.list)
        ctx.fail("x must be a numeric tensor");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    std::vector<int64_t> hits;
    for (int64_t k = 0; k < x.numel(); ++k)
        if (x.at(k) != 0)
            hits.push_back(k);
    Tensor &out = ctx.makeOutput(0, DataType::I32, {static_cast<int64_t>(hits.size()), rank});
    for (std::size_t h = 0; h < hits.size(); ++h) {
        int64_t k = hits[h];
        for (int64_t d = rank; d-- > 0;) {
            out.iw()[static_cast<int64_t>(h) * rank + d] =
                static_cast<int32_t>(k % x.shape[static_cast<std::size_t>(d)]);
            k /= x.shape[static_cast<std::size_t>(d)];
        }
    }
}

void argsortKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    if (x.strings || x.list)
        ctx.fail("x must be a numeric tensor");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const auto axis =
        static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", -1), std::max<int64_t>(rank, 1)));
    const bool ascending = ctx.boolParam("ascending", false);
    Tensor &out = ctx.makeOutput(0, DataType::I32, x.shape);
    const int64_t n = rank ? x.shape[axis] : 1;
    int64_t inner = 1;
    for (std::size_t d = axis + 1; d < x.shape.size(); ++d)
        inner *= x.shape[d];
    const int64_t outer = n ? x.numel() / (n * inner) : 0;
    std::vector<int32_t> order(static_cast<std::size_t>(n));
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t in = 0; in < inner; ++in) {
            auto value = [&](int32_t j) { return x.at((o * n + j) * inner + in); };
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
                return ascending ? value(a) < value(b) : value(a) > value(b);
            });
            for (int64_t j = 0; j < n; ++j)
                out.iw()[(o * n + j) * inner + in] = order[static_cast<std::size_t>(j)];
        }
}

} // namespace

void registerIndexKernels(KernelTable &t) {
    t["gather_nd"] = gatherNdKernel;
    t["scatter"] = scatterKernel;
    t["scatter_along_axis"] = scatterAlongAxisKernel;
    t["scatter_nd"] = scatterNdKernel;
    t["one_hot"] = oneHotKernel;
    t["non_zero"] = nonZeroKernel;
    t["argsort"] = argsortKernel;
}

} // namespace platform::coreml::mil
