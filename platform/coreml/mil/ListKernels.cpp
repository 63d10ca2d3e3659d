// List values: make_list, list_length, list_read, list_write, list_gather, list_scatter.
#include "platform/coreml/mil/OpContext.h"

#include <cstring>

namespace platform::coreml::mil {

namespace {

const TensorList &listOperand(OpContext &ctx) {
    const Tensor &ls = ctx.require("ls");
    if (!ls.list)
        ctx.fail("ls is not a list");
    return *ls.list;
}

void setList(OpContext &ctx, std::shared_ptr<TensorList> list) {
    if (ctx.outputs.empty())
        ctx.fail("the operation declares no output");
    Tensor out;
    out.list = std::move(list);
    ctx.outputs[0] = std::move(out);
}

int64_t listIndex(OpContext &ctx, int64_t index, int64_t length, bool forWrite, bool dynamic) {
    if (index < 0 || (index >= length && !(forWrite && dynamic)))
        ctx.fail("index " + std::to_string(index) + " outside the list of length " + std::to_string(length));
    if (index > 1000000)
        ctx.fail("index " + std::to_string(index) + " is too large for a list");
    return index;
}

// Checks a value against the list's element type and shape (learning unknown dims).
void checkElement(OpContext &ctx, TensorList &list, const Tensor &value) {
    if (value.list || value.strings)
        ctx.fail("list elements must be tensors");
    if (isFloat(list.dataType) != value.isFloatStorage())
        ctx.fail("value type " + dataTypeName(value.dataType) + " differs from the list's " +
                 dataTypeName(list.dataType));
    if (list.elementShape.size() != value.shape.size())
        ctx.fail("value shape " + shapeText(value.shape) + " differs from the list's element rank " +
                 std::to_string(list.elementShape.size()));
    for (std::size_t d = 0; d < value.shape.size(); ++d) {
        if (list.elementShape[d] >= 0 && list.elementShape[d] != value.shape[d])
            ctx.fail("value shape " + shapeText(value.shape) + " differs from the list's element shape");
        list.elementShape[d] = value.shape[d];
    }
}

// Element k, or zeros when never written and the element shape is known.
Tensor element(OpContext &ctx, const TensorList &list, int64_t k) {
    const Tensor &t = list.items[static_cast<std::size_t>(k)];
    if (t.floats || t.ints)
        return t;
    for (int64_t d : list.elementShape)
        if (d < 0)
            ctx.fail("element " + std::to_string(k) + " was never written and its shape is unknown");
    return Tensor::zeros(list.dataType, list.elementShape);
}

void makeListKernel(OpContext &ctx) {
    auto list = std::make_shared<TensorList>();
    const int64_t length = ctx.intParam("init_length", 1);
    if (length < 0 || length > 1000000)
        ctx.fail("init_length " + std::to_string(length) + " out of range");
    list->dynamicLength = ctx.boolParam("dynamic_length", true);
    const std::string dtype = ctx.stringParam("dtype", "fp32");
    const auto type = dataTypeFromName(dtype);
    if (!type || *type == DataType::String)
        ctx.fail("unknown dtype \"" + dtype + "\"");
    list->dataType = *type;
    for (const Tensor *d : ctx.tuple("elem_shape")) {
        if (d->strings) {
            list->elementShape.push_back(-1); // a symbolic dimension
        } else {
            if (d->numel() != 1 || d->at(0) < 0)
                ctx.fail("elem_shape entries must be non-negative sizes or names");
            list->elementShape.push_back(static_cast<int64_t>(d->at(0)));
        }
    }
    list->items.resize(static_cast<std::size_t>(length));
    setList(ctx, std::move(list));
}

void listWriteKernel(OpContext &ctx) {
    const TensorList &in = listOperand(ctx);
    auto list = std::make_shared<TensorList>(in);
    const int64_t length = static_cast<int64_t>(in.items.size());
    const int64_t index = listIndex(ctx, ctx.intParam("index"), length, true, in.dynamicLength);
    const Tensor &value = ctx.require("value");
    checkElement(ctx, *list, value);
    if (index >= length)
        list->items.resize(static_cast<std::size_t>(index + 1));
    list->items[static_cast<std::size_t>(index)] = value;
    setList(ctx, std::move(list));
}

void listGatherKernel(OpContext &ctx) {
    const TensorList &list = listOperand(ctx);
    const Tensor &indices = ctx.require("indices");
    const int64_t length = static_cast<int64_t>(list.items.size());
    std::vector<Tensor> items;
    for (int64_t k = 0; k < indices.numel(); ++k)
        items.push_back(
            element(ctx, list, listIndex(ctx, static_cast<int64_t>(indices.at(k)), length, false, false)));
    Shape shape{indices.numel()};
    Shape elem = list.elementShape;
    if (!items.empty())
        elem = items[0].shape;
    for (int64_t d : elem)
        if (d < 0)
            ctx.fail("the element shape is unknown");
    shape.insert(shape.end(), elem.begin(), elem.end());
    Tensor &out = ctx.makeOutput(0, list.dataType, shape);
    const int64_t n = elementCount(elem);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const int64_t at = static_cast<int64_t>(k) * n;
        if (out.floats)
            std::memcpy(out.fw() + at, items[k].f(), static_cast<std::size_t>(n) * sizeof(float));
        else
            std::memcpy(out.iw() + at, items[k].i(), static_cast<std::size_t>(n) * sizeof(int32_t));
    }
}

void listScatterKernel(OpContext &ctx) {
    const TensorList &in = listOperand(ctx);
    auto list = std::make_shared<TensorList>(in);
    const Tensor &indices = ctx.require("indices");
    const Tensor &value = ctx.require("value");
    if (value.shape.empty() || value.shape[0] != indices.numel())
        ctx.fail("value " + shapeText(value.shape) + " needs one row per index");
    const Shape elem(value.shape.begin() + 1, value.shape.end());
    const int64_t n = elementCount(elem);
    for (int64_t k = 0; k < indices.numel(); ++k) {
        const int64_t length = static_cast<int64_t>(list->items.size());
        const int64_t index =
            listIndex(ctx, static_cast<int64_t>(indices.at(k)), length, true, list->dynamicLength);
        Tensor row = Tensor::make(value.dataType, elem);
        if (row.floats)
            std::memcpy(row.fw(), value.f() + k * n, static_cast<std::size_t>(n) * sizeof(float));
        else
            std::memcpy(row.iw(), value.i() + k * n, static_cast<std::size_t>(n) * sizeof(int32_t));
        checkElement(ctx, *list, row);
        if (index >= length)
            list->items.resize(static_cast<std::size_t>(index + 1));
        list->items[static_cast<std::size_t>(index)] = row;
    }
    setList(ctx, std::move(list));
}

} // namespace

void registerListKernels(KernelTable &t) {
    t["make_list"] = makeListKernel;
    t["list_length"] = [](OpContext &ctx) {
        Tensor &out = ctx.makeOutput(0, DataType::I32, {});
        out.iw()[0] = static_cast<int32_t>(listOperand(ctx).items.size());
    };
    t["list_read"] = [](OpContext &ctx) {
        const TensorList &list = listOperand(ctx);
        const int64_t length = static_cast<int64_t>(list.items.size());
        ctx.outputs.at(0) = element(ctx, list, listIndex(ctx, ctx.intParam("index"), length, false, false));
    };
    t["list_write"] = listWriteKernel;
    t["list_gather"] = listGatherKernel;
    t["list_scatter"] = listScatterKernel;
}

} // namespace platform::coreml::mil
