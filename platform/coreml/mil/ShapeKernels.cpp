// Operations that move data without arithmetic: reshapes, slices, joins, gathers, padding.
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/ParallelFor.h"

#include <algorithm>
#include <cstring>

namespace platform::coreml::mil {

namespace {

template <typename F> void dispatch(const OpContext &ctx, const Tensor &in, Tensor &out, F body) {
    if (in.floats && out.floats)
        body(in.f(), out.fw());
    else if (in.ints && out.ints)
        body(in.i(), out.iw());
    else
        ctx.fail("unsupported operand type " + dataTypeName(in.dataType));
}

// dst[q] = src[offset + sum(q[d] * strides[d])] over `shape` (row-major dst).
template <typename T>
void stridedCopy(const T *src, int64_t offset, const std::vector<int64_t> &strides, T *dst,
                 const Shape &shape) {
    const int64_t total = elementCount(shape);
    if (total == 0)
        return;
    if (shape.empty()) {
        dst[0] = src[offset];
        return;
    }
    const std::size_t rank = shape.size();
    const int64_t inner = shape[rank - 1], innerStride = strides[rank - 1];
    parallelRanges(total / inner, inner, [&](int64_t first, int64_t last) {
        // Index of the first row of this range in the outer dimensions.
        std::vector<int64_t> index(rank, 0);
        int64_t base = offset, rest = first;
        for (std::size_t k = rank - 1; k-- > 0;) {
            index[k] = rest % shape[k];
            rest /= shape[k];
            base += index[k] * strides[k];
        }
        for (int64_t row = first; row < last; ++row) {
            const T *s = src + base;
            T *d = dst + row * inner;
            if (innerStride == 1)
                std::memcpy(d, s, static_cast<std::size_t>(inner) * sizeof(T));
            else
                for (int64_t j = 0; j < inner; ++j)
                    d[j] = s[j * innerStride];
            for (std::size_t k = rank - 1; k-- > 0;) {
                ++index[k];
                base += strides[k];
                if (index[k] < shape[k])
                    break;
                base -= strides[k] * shape[k];
                index[k] = 0;
            }
        }
    });
}

Tensor sameTypeAs(const Tensor &x, Shape shape) {
    return Tensor::make(x.dataType, std::move(shape));
}

// Whether the elements at offset + sum(q[d] * strides[d]) over `shape` lie back to back in row-major
// order, so the region can be handed on as it is.
bool isContiguousRegion(const Shape &shape, const std::vector<int64_t> &strides) {
    const auto packed = contiguousStrides(shape);
    for (std::size_t d = 0; d < shape.size(); ++d)
        if (shape[d] > 1 && strides[d] != packed[d])
            return false;
    return elementCount(shape) > 0;
}

// A value of `shape` made of x's elements from `offset` on, sharing x's storage: values are never
// changed once made, and writers that reuse a buffer in place check it has no other holder (the
// view shares x's ownership, so it counts as one).
Tensor viewOf(const Tensor &x, int64_t offset, Shape shape) {
    Tensor view = x;
    view.shape = std::move(shape);
    if (x.floats)
        view.floats = std::shared_ptr<float[]>(x.floats, x.floats.get() + offset);
    else
        view.ints = std::shared_ptr<int32_t[]>(x.ints, x.ints.get() + offset);
    return view;
}

bool canView(const Tensor &x) {
    return (x.floats || x.ints) && !x.strings && !x.list && x.stateIndex < 0;
}

void reshapeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    std::vector<int64_t> requested = ctx.intsParam("shape");
    const int64_t rank = static_cast<int64_t>(x.shape.size()), k = static_cast<int64_t>(requested.size());
    Shape shape(requested.size());
    int64_t inferAt = -1, known = 1;
    for (int64_t i = 0; i < k; ++i) {
        int64_t v = requested[static_cast<std::size_t>(i)];
        if (v == 0) {
            if (ctx.opset() >= 17) {
                const int64_t j = rank - (k - i);
                v = j >= 0 ? x.shape[static_cast<std::size_t>(j)] : 1;
            } else {
                if (k != rank)
                    ctx.fail("0 in shape needs the same rank as x");
                v = x.shape[static_cast<std::size_t>(i)];
            }
        }
        if (v == -1) {
            if (inferAt >= 0)
                ctx.fail("more than one -1 in shape");
            inferAt = i;
            v = 1;
        } else if (v < 0) {
            ctx.fail("invalid dimension " + std::to_string(v));
        } else {
            known *= v;
        }
        shape[static_cast<std::size_t>(i)] = v;
    }
    const int64_t n = x.numel();
    if (inferAt >= 0) {
        if (known == 0 || n % known != 0)
            ctx.fail("cannot infer -1 reshaping " + shapeText(x.shape));
        shape[static_cast<std::size_t>(inferAt)] = n / known;
    }
    if (elementCount(shape) != n)
        ctx.fail("cannot reshape " + shapeText(x.shape) + " to " + shapeText(shape));
    Tensor out = x;
    out.shape = shape;
    ctx.outputs[0] = out;
}

void transposeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    std::vector<int64_t> perm = ctx.intsParam("perm");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    if (static_cast<int64_t>(perm.size()) != rank)
        ctx.fail("perm needs one entry per dimension");
    std::vector<bool> seen(static_cast<std::size_t>(rank), false);
    ctx.outputsHoldDeclaredHalves = x.dataType == DataType::F16;
    const auto inStrides = contiguousStrides(x.shape);
    Shape shape(perm.size());
    std::vector<int64_t> strides(perm.size());
    for (std::size_t i = 0; i < perm.size(); ++i) {
        const int64_t p = ctx.axis(perm[i], rank);
        if (seen[static_cast<std::size_t>(p)])
            ctx.fail("perm repeats an axis");
        seen[static_cast<std::size_t>(p)] = true;
        shape[i] = x.shape[static_cast<std::size_t>(p)];
        strides[i] = inStrides[static_cast<std::size_t>(p)];
    }
    // Moving only dimensions of size one leaves the elements in order: the input's storage serves.
    if (canView(x) && isContiguousRegion(shape, strides)) {
        ctx.outputs[0] = viewOf(x, 0, shape);
        return;
    }
    Tensor out = sameTypeAs(x, shape);
    dispatch(ctx, x, out, [&](const auto *s, auto *d) { stridedCopy(s, 0, strides, d, shape); });
    ctx.outputs[0] = out;
}

void expandDimsKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    std::vector<int64_t> axes = ctx.intsParam("axes");
    const int64_t outRank = static_cast<int64_t>(x.shape.size() + axes.size());
    std::vector<bool> inserted(static_cast<std::size_t>(outRank), false);
    for (int64_t a : axes) {
        const int64_t p = ctx.axis(a, outRank);
        if (inserted[static_cast<std::size_t>(p)])
            ctx.fail("axes repeat");
        inserted[static_cast<std::size_t>(p)] = true;
    }
    Shape shape;
    std::size_t next = 0;
    for (int64_t i = 0; i < outRank; ++i)
        shape.push_back(inserted[static_cast<std::size_t>(i)] ? 1 : x.shape[next++]);
    Tensor out = x;
    out.shape = shape;
    ctx.outputs[0] = out;
}

void squeezeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    std::vector<bool> drop(static_cast<std::size_t>(rank), false);
    if (ctx.has("axes")) {
        for (int64_t a : ctx.intsParam("axes")) {
            const auto p = static_cast<std::size_t>(ctx.axis(a, rank));
            drop[p] = x.shape[p] == 1; // other sizes are kept silently
        }
    } else {
        for (std::size_t i = 0; i < drop.size(); ++i)
            drop[i] = x.shape[i] == 1;
    }
    Shape shape;
    for (std::size_t i = 0; i < drop.size(); ++i)
        if (!drop[i])
            shape.push_back(x.shape[i]);
    Tensor out = x;
    out.shape = shape;
    ctx.outputs[0] = out;
}

// Python slicing of one dimension: start, step and count of the selected elements.
struct DimSlice {
    int64_t start = 0, step = 1, count = 0;
    bool squeeze = false;
};

std::vector<DimSlice> sliceByIndex(OpContext &ctx, const Shape &shape) {
    const std::size_t rank = shape.size();
    std::vector<int64_t> begin = ctx.intsParam("begin"), end = ctx.intsParam("end");
    std::vector<int64_t> stride = ctx.intsParam("stride", std::vector<int64_t>(rank, 1));
    auto mask = [&](const char *name) {
        std::vector<int64_t> m = ctx.intsParam(name, std::vector<int64_t>(rank, 0));
        if (m.size() != rank)
            ctx.fail(std::string(name) + " needs one entry per dimension");
        return m;
    };
    const auto beginMask = mask("begin_mask"), endMask = mask("end_mask"), squeezeMask = mask("squeeze_mask");
    if (begin.size() != rank || end.size() != rank || stride.size() != rank) {
        ctx.fail("begin/end/stride need one entry per dimension of " + shapeText(shape));
    }
    std::vector<DimSlice> out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        const int64_t dim = shape[i], s = stride[i];
        if (s == 0)
            ctx.fail("stride 0");
        DimSlice &d = out[i];
        d.step = s;
        if (squeezeMask[i]) {
            int64_t b = begin[i] < 0 ? begin[i] + dim : begin[i];
            if (b < 0 || b >= dim)
                ctx.fail("squeezed index out of range");
            d.start = b;
            d.count = 1;
            d.squeeze = true;
            continue;
        }
        int64_t b, e;
        if (s > 0) {
            b = beginMask[i] ? 0 : begin[i];
            e = endMask[i] ? dim : end[i];
            if (b < 0)
                b = std::max<int64_t>(b + dim, 0);
            if (e < 0)
                e = std::max<int64_t>(e + dim, 0);
            b = std::min(b, dim);
            e = std::min(e, dim);
            d.count = e > b ? (e - b + s - 1) / s : 0;
        } else {
            b = beginMask[i] ? dim - 1 : begin[i];
            e = endMask[i] ? -1 : end[i];
            if (b < 0)
                b = b + dim < 0 ? -1 : b + dim;
            if (!endMask[i] && e < 0)
                e = e + dim < 0 ? -1 : e + dim;
            b = std::min(b, dim - 1);
            e = std::min(e, dim - 1);
            d.count = b > e ? (b - e + (-s) - 1) / (-s) : 0;
        }
        d.start = b;
    }
    return out;
}

void applySlice(OpContext &ctx, const Tensor &x, const std::vector<DimSlice> &slices) {
    ctx.outputsHoldDeclaredHalves = x.dataType == DataType::F16;
    const auto inStrides = contiguousStrides(x.shape);
    Shape full;
    std::vector<int64_t> strides;
    int64_t offset = 0;
    Shape outShape;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const DimSlice &d = slices[i];
        if (d.count > 0)
            offset += d.start * inStrides[i];
        full.push_back(d.count);
        strides.push_back(d.step * inStrides[i]);
        if (!d.squeeze)
            outShape.push_back(d.count);
    }
    if (canView(x) && isContiguousRegion(full, strides)) {
        ctx.outputs[0] = viewOf(x, offset, outShape);
        return;
    }
    Tensor out = sameTypeAs(x, full);
    dispatch(ctx, x, out, [&](const auto *s, auto *dst) { stridedCopy(s, offset, strides, dst, full); });
    out.shape = outShape;
    ctx.outputs[0] = out;
}

void sliceByIndexKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    applySlice(ctx, x, sliceByIndex(ctx, x.shape));
}

void sliceBySizeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    std::vector<int64_t> begin = ctx.intsParam("begin"), size = ctx.intsParam("size");
    if (begin.size() != x.shape.size() || size.size() != x.shape.size())
        ctx.fail("begin/size need one entry per dimension");
    std::vector<DimSlice> slices(x.shape.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const int64_t dim = x.shape[i];
        int64_t b = begin[i] < 0 ? begin[i] + dim : begin[i];
        int64_t n = size[i] < 0 ? dim - b : size[i];
        if (b < 0 || b > dim || n < 0 || b + n > dim)
            ctx.fail("slice out of range in dimension " + std::to_string(i));
        slices[i] = DimSlice{b, 1, n, false};
    }
    applySlice(ctx, x, slices);
}

void sliceUpdateKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const Tensor &update = ctx.require("update");
    const auto slices = sliceByIndex(ctx, x.shape);
    int64_t count = 1;
    for (const auto &d : slices)
        count *= d.count;
    if (update.numel() != count)
        ctx.fail("update " + shapeText(update.shape) + " does not fit the slice");
    Tensor out = sameTypeAs(x, x.shape);
    const Tensor u = x.isFloatStorage() ? update.asFloat() : update;
    if (u.isFloatStorage() != x.isFloatStorage())
        ctx.fail("update type differs from x");
    const auto inStrides = contiguousStrides(x.shape);
    dispatch(ctx, x, out, [&](const auto *s, auto *d) {
        std::memcpy(d, s, static_cast<std::size_t>(x.numel()) * sizeof(*s));
        using T = std::remove_const_t<std::remove_pointer_t<decltype(s)>>;
        const T *src = reinterpret_cast<const T *>(u.isFloatStorage() ? static_cast<const void *>(u.f())
                                                                      : static_cast<const void *>(u.i()));
        std::vector<int64_t> index(slices.size(), 0);
        for (int64_t k = 0; k < count; ++k) {
            int64_t offset = 0;
            for (std::size_t i = 0; i < slices.size(); ++i)
                offset += (slices[i].start + index[i] * slices[i].step) * inStrides[i];
            d[offset] = src[k];
            for (std::size_t i = slices.size(); i-- > 0;) {
                if (++index[i] < slices[i].count)
                    break;
                index[i] = 0;
            }
        }
    });
    ctx.outputs[0] = out;
}

void concatKernel(OpContext &ctx) {
    std::vector<const Tensor *> values = ctx.tuple("values");
    const bool interleave = ctx.boolParam("interleave", false);
    Tensor first = *values[0];
    std::vector<Tensor> parts;
    const bool anyFloat =
        std::any_of(values.begin(), values.end(), [](const Tensor *t) { return t->isFloatStorage(); });
    for (const Tensor *v : values)
        parts.push_back(anyFloat ? v->asFloat() : *v);
    Shape base = parts[0].shape;
    if (base.empty())
        base = {1};
    const int64_t rank = static_cast<int64_t>(base.size());
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis"), rank));
    int64_t total = 0;
    for (Tensor &p : parts) {
        if (p.shape.empty())
            p.shape = {1};
        if (p.shape.size() != base.size())
            ctx.fail("inputs differ in rank");
        for (std::size_t d = 0; d < base.size(); ++d)
            if (d != axis && p.shape[d] != base[d])
                ctx.fail("inputs differ outside the axis");
        if (interleave && p.shape != base)
            ctx.fail("interleave needs equal shapes");
        total += p.shape[axis];
    }
    Shape shape = base;
    shape[axis] = total;
    DataType type =
        anyFloat ? (isFloat(ctx.outputType()) ? ctx.outputType() : parts[0].dataType) : parts[0].dataType;
    Tensor out = Tensor::make(type, shape);
    int64_t outer = 1, inner = 1;
    for (std::size_t d = 0; d < axis; ++d)
        outer *= shape[d];
    for (std::size_t d = axis + 1; d < shape.size(); ++d)
        inner *= shape[d];
    auto copyAll = [&](auto *dst, auto getSrc) {
        using T = std::remove_pointer_t<decltype(dst)>;
        if (interleave) {
            const int64_t n = base[axis], k = static_cast<int64_t>(parts.size());
            for (int64_t o = 0; o < outer; ++o)
                for (int64_t i = 0; i < n; ++i)
                    for (int64_t p = 0; p < k; ++p)
                        std::memcpy(dst + ((o * n + i) * k + p) * inner,
                                    getSrc(parts[static_cast<std::size_t>(p)]) + (o * n + i) * inner,
                                    static_cast<std::size_t>(inner) * sizeof(T));
            return;
        }
        for (int64_t o = 0; o < outer; ++o) {
            int64_t at = 0;
            for (const Tensor &p : parts) {
                const int64_t len = p.shape[axis] * inner;
                std::memcpy(dst + o * total * inner + at, getSrc(p) + o * len,
                            static_cast<std::size_t>(len) * sizeof(T));
                at += len;
            }
        }
    };
    if (anyFloat)
        copyAll(out.fw(), [](const Tensor &t) { return t.f(); });
    else
        copyAll(out.iw(), [](const Tensor &t) { return t.i(); });
    ctx.outputs[0] = out;
}

void splitKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis"), rank));
    const int64_t dim = x.shape[axis];
    std::vector<int64_t> sizes;
    if (ctx.has("split_sizes")) {
        sizes = ctx.intsParam("split_sizes");
    } else {
        const int64_t n = ctx.intParam("num_splits", static_cast<int64_t>(ctx.outputs.size()));
        if (n <= 0 || dim % n != 0)
            ctx.fail("dimension " + std::to_string(dim) + " does not split evenly");
        sizes.assign(static_cast<std::size_t>(n), dim / n);
    }
    int64_t sum = 0;
    for (int64_t s : sizes) {
        if (s < 0)
            ctx.fail("negative split size");
        sum += s;
    }
    if (sum != dim || sizes.size() != ctx.outputs.size())
        ctx.fail("split sizes do not match the dimension or outputs");
    const auto inStrides = contiguousStrides(x.shape);
    int64_t at = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        Shape shape = x.shape;
        shape[axis] = sizes[k];
        if (canView(x) && isContiguousRegion(shape, inStrides)) {
            ctx.outputs[k] = viewOf(x, at * inStrides[axis], shape);
            at += sizes[k];
            continue;
        }
        Tensor out = sameTypeAs(x, shape);
        dispatch(ctx, x, out,
                 [&](const auto *s, auto *d) { stridedCopy(s, at * inStrides[axis], inStrides, d, shape); });
        ctx.outputs[k] = out;
        at += sizes[k];
    }
}

void stackKernel(OpContext &ctx) {
    std::vector<const Tensor *> values = ctx.tuple("values");
    const Shape base = values[0]->shape;
    const int64_t rank = static_cast<int64_t>(base.size());
    int64_t axis = ctx.intParam("axis");
    if (axis < -(rank + 1) || axis > rank)
        ctx.fail("axis out of range");
    if (axis < 0)
        axis += rank + 1;
    const bool anyFloat =
        std::any_of(values.begin(), values.end(), [](const Tensor *t) { return t->isFloatStorage(); });
    std::vector<Tensor> parts;
    for (const Tensor *v : values) {
        if (v->shape != base)
            ctx.fail("inputs differ in shape");
        parts.push_back(anyFloat ? v->asFloat() : *v);
    }
    Shape shape = base;
    shape.insert(shape.begin() + axis, static_cast<int64_t>(parts.size()));
    Tensor out = Tensor::make(anyFloat ? (isFloat(ctx.outputType()) ? ctx.outputType() : parts[0].dataType)
                                       : parts[0].dataType,
                              shape);
    int64_t outer = 1, inner = 1;
    for (int64_t d = 0; d < axis; ++d)
        outer *= base[static_cast<std::size_t>(d)];
    for (std::size_t d = static_cast<std::size_t>(axis); d < base.size(); ++d)
        inner *= base[d];
    const auto k = static_cast<int64_t>(parts.size());
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t p = 0; p < k; ++p) {
            const Tensor &src = parts[static_cast<std::size_t>(p)];
            if (anyFloat)
                std::memcpy(out.fw() + (o * k + p) * inner, src.f() + o * inner,
                            static_cast<std::size_t>(inner) * 4);
            else
                std::memcpy(out.iw() + (o * k + p) * inner, src.i() + o * inner,
                            static_cast<std::size_t>(inner) * 4);
        }
    ctx.outputs[0] = out;
}

// Index normalisation shared by the gathers: negatives wrap; out of range is an error when
// validation is asked for, else reads as zero (never out of bounds).
int64_t normaliseIndex(const OpContext &ctx, int64_t i, int64_t dim, bool validate, bool &valid) {
    if (i < 0)
        i += dim;
    valid = i >= 0 && i < dim;
    if (!valid && validate)
        ctx.fail("index out of range for dimension of size " + std::to_string(dim));
    return i;
}

void gatherKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const Tensor &indices = ctx.require("indices");
    if (!indices.isIntStorage())
        ctx.fail("indices must be integers");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const int64_t axis = ctx.axis(ctx.intParam("axis", 0), rank);
    const int64_t batchDims = ctx.intParam("batch_dims", 0);
    const bool validate = ctx.boolParam("validate_indices", false);
    if (batchDims < 0 || batchDims > axis || batchDims > static_cast<int64_t>(indices.shape.size())) {
        ctx.fail("invalid batch_dims");
    }
    for (int64_t d = 0; d < batchDims; ++d)
        if (x.shape[static_cast<std::size_t>(d)] != indices.shape[static_cast<std::size_t>(d)])
            ctx.fail("batch dims differ");
    Shape shape(x.shape.begin(), x.shape.begin() + axis);
    shape.insert(shape.end(), indices.shape.begin() + batchDims, indices.shape.end());
    shape.insert(shape.end(), x.shape.begin() + axis + 1, x.shape.end());
    int64_t batch = 1, outerPerBatch = 1, inner = 1, perBatchIdx = 1;
    for (int64_t d = 0; d < batchDims; ++d)
        batch *= x.shape[static_cast<std::size_t>(d)];
    for (int64_t d = batchDims; d < axis; ++d)
        outerPerBatch *= x.shape[static_cast<std::size_t>(d)];
    for (int64_t d = axis + 1; d < rank; ++d)
        inner *= x.shape[static_cast<std::size_t>(d)];
    for (std::size_t d = static_cast<std::size_t>(batchDims); d < indices.shape.size(); ++d)
        perBatchIdx *= indices.shape[d];
    const int64_t dim = x.shape[static_cast<std::size_t>(axis)];
    Tensor out = sameTypeAs(x, shape);
    dispatch(ctx, x, out, [&](const auto *s, auto *d) {
        using T = std::remove_pointer_t<decltype(d)>;
        for (int64_t b = 0; b < batch; ++b)
            for (int64_t o = 0; o < outerPerBatch; ++o)
                for (int64_t j = 0; j < perBatchIdx; ++j) {
                    bool valid;
                    const int64_t idx =
                        normaliseIndex(ctx, indices.i()[b * perBatchIdx + j], dim, validate, valid);
                    T *dst = d + ((b * outerPerBatch + o) * perBatchIdx + j) * inner;
                    if (!valid) {
                        std::fill(dst, dst + inner, T{});
                        continue;
                    }
                    std::memcpy(dst, s + ((b * outerPerBatch + o) * dim + idx) * inner,
                                static_cast<std::size_t>(inner) * sizeof(T));
                }
    });
    ctx.outputs[0] = out;
}

void gatherAlongAxisKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const Tensor &indices = ctx.require("indices");
    if (!indices.isIntStorage())
        ctx.fail("indices must be integers");
    const int64_t rank = static_cast<int64_t>(x.shape.size());
    const auto axis = static_cast<std::size_t>(ctx.axis(ctx.intParam("axis", 0), rank));
    const bool validate = ctx.boolParam("validate_indices", false);
    if (indices.shape.size() != x.shape.size())
        ctx.fail("indices rank differs from x");
    for (std::size_t d = 0; d < x.shape.size(); ++d)
        if (d != axis && indices.shape[d] != x.shape[d])
            ctx.fail("indices shape differs from x outside the axis");
    const auto xStrides = contiguousStrides(x.shape);
    const auto iStrides = contiguousStrides(indices.shape);
    Tensor out = sameTypeAs(x, indices.shape);
    const int64_t n = indices.numel(), dim = x.shape[axis];
    dispatch(ctx, x, out, [&](const auto *s, auto *d) {
        using T = std::remove_pointer_t<decltype(d)>;
        for (int64_t k = 0; k < n; ++k) {
            int64_t rem = k, offset = 0;
            for (std::size_t dd = 0; dd < indices.shape.size(); ++dd) {
                const int64_t q = rem / iStrides[dd];
                rem %= iStrides[dd];
                if (dd != axis)
                    offset += q * xStrides[dd];
            }
            bool valid;
            const int64_t idx = normaliseIndex(ctx, indices.i()[k], dim, validate, valid);
            d[k] = valid ? s[offset + idx * xStrides[axis]] : T{};
        }
    });
    ctx.outputs[0] = out;
}

void padKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    std::vector<int64_t> pad = ctx.intsParam("pad");
    const std::string mode = ctx.stringParam("mode", "constant");
    const double constant = ctx.floatParam("constant_val", 0.0);
    const std::size_t rank = x.shape.size();
    if (pad.size() % 2 != 0 || pad.size() / 2 > rank)
        ctx.fail("pad must hold two values for each of the last dims");
    const std::size_t padded = pad.size() / 2;
    std::vector<int64_t> before(rank, 0), after(rank, 0);
    Shape shape = x.shape;
    for (std::size_t k = 0; k < padded; ++k) {
        const std::size_t d = rank - padded + k;
        before[d] = pad[2 * k];
        after[d] = pad[2 * k + 1];
        if (before[d] < 0 || after[d] < 0)
            ctx.fail("negative padding");
        if (mode == "reflect" && (before[d] > x.shape[d] - 1 || after[d] > x.shape[d] - 1))
            ctx.fail("reflect padding larger than the dimension");
        if (mode == "replicate" && x.shape[d] == 0 && (before[d] || after[d]))
            ctx.fail("replicate padding of an empty dimension");
        shape[d] += before[d] + after[d];
    }
    if (mode != "constant" && mode != "reflect" && mode != "replicate")
        ctx.fail("unknown pad mode \"" + mode + "\"");
    Tensor out = sameTypeAs(x, shape);
    const auto inStrides = contiguousStrides(x.shape);
    const int64_t n = out.numel();
    dispatch(ctx, x, out, [&](const auto *s, auto *dst) {
        using T = std::remove_pointer_t<decltype(dst)>;
        std::vector<int64_t> idx(rank, 0);
        for (int64_t k = 0; k < n; ++k) {
            int64_t offset = 0;
            bool inside = true;
            for (std::size_t d = 0; d < rank; ++d) {
                int64_t i = idx[d] - before[d];
                const int64_t dim = x.shape[d];
                if (i < 0 || i >= dim) {
                    if (mode == "constant")
                        inside = false;
                    else if (mode == "reflect")
                        i = i < 0 ? -i : 2 * (dim - 1) - i;
                    else
                        i = i < 0 ? 0 : dim - 1;
                }
                offset += i * inStrides[d];
            }
            dst[k] = inside ? s[offset] : static_cast<T>(constant);
            for (std::size_t d = rank; d-- > 0;) {
                if (++idx[d] < shape[d])
                    break;
                idx[d] = 0;
            }
        }
    });
    ctx.outputs[0] = out;
}

void tileKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    std::vector<int64_t> reps = ctx.intsParam("reps");
    if (reps.size() != x.shape.size())
        ctx.fail("reps needs one entry per dimension");
    Shape shape = x.shape;
    for (std::size_t d = 0; d < reps.size(); ++d) {
        if (reps[d] < 0)
            ctx.fail("negative repetition");
        shape[d] *= reps[d];
    }
    Tensor out = sameTypeAs(x, shape);
    const auto inStrides = contiguousStrides(x.shape);
    const auto outStrides = contiguousStrides(shape);
    const int64_t n = out.numel();
    dispatch(ctx, x, out, [&](const auto *s, auto *dst) {
        using T = std::remove_pointer_t<decltype(dst)>;
        const std::size_t rank = shape.size();
        if (n == 0)
            return;
        if (rank == 0) {
            dst[0] = s[0];
            return;
        }
        // The block of one index along dimension d is its input rows in order, then that span
        // repeated: each repetition is copied from what is already written, in doubling spans, so a
        // small value tiled to a large cache costs a few dozen copies rather than one per row.
        const auto fill = [&](const auto &self, std::size_t d, int64_t from, int64_t to) -> void {
            const int64_t span = x.shape[d] * (d + 1 < rank ? outStrides[d] : 1);
            if (d + 1 == rank)
                std::copy_n(s + from, x.shape[d], dst + to);
            else
                for (int64_t i = 0; i < x.shape[d]; ++i)
                    self(self, d + 1, from + i * inStrides[d], to + i * outStrides[d]);
            T *block = dst + to;
            const int64_t total = span * reps[d];
            for (int64_t done = span; done < total;) {
                const int64_t step = std::min(done, total - done);
                std::copy_n(block, step, block + done);
                done += step;
            }
        };
        fill(fill, 0, 0, 0);
    });
    ctx.outputsHoldDeclaredHalves = x.dataType == DataType::F16;
    ctx.outputs[0] = out;
}

void shapeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    Tensor &out = ctx.makeOutput(0, DataType::I32, {static_cast<int64_t>(x.shape.size())});
    for (std::size_t d = 0; d < x.shape.size(); ++d)
        out.iw()[d] = static_cast<int32_t>(x.shape[d]);
}

void bandPartKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    if (x.shape.size() < 2)
        ctx.fail("x must have rank >= 2");
    const int64_t lower = ctx.intParam("lower", -1), upper = ctx.intParam("upper", -1);
    const int64_t rows = x.shape[x.shape.size() - 2], cols = x.shape.back();
    Tensor out = sameTypeAs(x, x.shape);
    const int64_t n = x.numel();
    dispatch(ctx, x, out, [&](const auto *s, auto *d) {
        using T = std::remove_pointer_t<decltype(d)>;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t m = (k / cols) % rows, c = k % cols;
            const bool keep = (lower < 0 || m - c <= lower) && (upper < 0 || c - m <= upper);
            d[k] = keep ? s[k] : T{};
        }
    });
    ctx.outputs[0] = out;
}

} // namespace

void registerShapeKernels(KernelTable &t) {
    t["reshape"] = reshapeKernel;
    t["transpose"] = transposeKernel;
    t["expand_dims"] = expandDimsKernel;
    t["squeeze"] = squeezeKernel;
    t["slice_by_index"] = sliceByIndexKernel;
    t["slice_by_size"] = sliceBySizeKernel;
    t["slice_update"] = sliceUpdateKernel;
    t["concat"] = concatKernel;
    t["split"] = splitKernel;
    t["stack"] = stackKernel;
    t["gather"] = gatherKernel;
    t["gather_along_axis"] = gatherAlongAxisKernel;
    t["pad"] = padKernel;
    t["tile"] = tileKernel;
    t["shape"] = shapeKernel;
    t["band_part"] = bandPartKernel;
}

} // namespace platform::coreml::mil
