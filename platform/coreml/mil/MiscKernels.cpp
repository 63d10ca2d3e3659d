// Tensor creation, weight decompression (constexpr_*) and state access.
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/RawWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::coreml::mil {

namespace {

Shape shapeParam(OpContext &ctx, const char *name) {
    Shape shape = ctx.intsParam(name);
    for (int64_t d : shape)
        if (d < 0)
            ctx.fail(std::string(name) + " has a negative dimension");
    return shape;
}

void fillWith(OpContext &ctx, const Shape &shape) {
    const double value = ctx.floatParam("value", 0.0);
    DataType type = ctx.outputType();
    if (const Tensor *v = ctx.input("value");
        v && !ctx.op().outputs.empty() && ctx.op().outputs[0].type.kind != ValueType::Kind::Tensor) {
        type = v->dataType;
    }
    Tensor &out = ctx.makeOutput(0, type, shape);
    const int64_t n = out.numel();
    if (out.floats)
        std::fill(out.fw(), out.fw() + n, static_cast<float>(value));
    else
        std::fill(out.iw(), out.iw() + n, static_cast<int32_t>(value));
}

void rangeKernel(OpContext &ctx) {
    const double start = ctx.floatParam("start"), end = ctx.floatParam("end"), step = ctx.floatParam("step");
    if (step == 0 || !std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step))
        ctx.fail("invalid range");
    const double length = std::ceil((end - start) / step);
    if (length > 1e9)
        ctx.fail("range too long");
    const int64_t n = length > 0 ? static_cast<int64_t>(length) : 0;
    const Tensor &s = ctx.require("start");
    Tensor &out = ctx.makeOutput(0, s.isFloatStorage() ? s.dataType : DataType::I32, {n});
    for (int64_t k = 0; k < n; ++k) {
        const double v = start + static_cast<double>(k) * step;
        if (out.floats)
            out.fw()[k] = static_cast<float>(v);
        else
            out.iw()[k] = static_cast<int32_t>(v);
    }
}

// Per-axis (rank 1) or per-tensor (rank 0 / one value) parameter lookup.
struct AxisParam {
    Tensor values;
    int64_t inner = 1, dim = 1;
    float at(int64_t flat) const { return static_cast<float>(values.at(index(flat))); }
    int64_t index(int64_t flat) const { return values.numel() == 1 ? 0 : (flat / inner) % dim; }
    std::vector<float> all() const {
        std::vector<float> out(static_cast<std::size_t>(values.numel()));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(values.at(static_cast<int64_t>(i)));
        return out;
    }
};

void affineDequantizeKernel(OpContext &ctx) {
    const Tensor &q = ctx.require("quantized_data");
    const int64_t rank = static_cast<int64_t>(q.shape.size());
    const int64_t axis = ctx.has("axis") && rank > 0 ? ctx.axis(ctx.intParam("axis"), rank) : 0;
    AxisParam scale{ctx.require("scale").asFloat()}, zero{ctx.require("zero_point").asFloat()};
    for (AxisParam *p : {&scale, &zero}) {
        if (p->values.numel() != 1) {
            if (rank == 0 || p->values.numel() != q.shape[static_cast<std::size_t>(axis)])
                ctx.fail("scale/zero_point size differs from the axis");
            p->dim = q.shape[static_cast<std::size_t>(axis)];
            for (int64_t d = axis + 1; d < rank; ++d)
                p->inner *= q.shape[static_cast<std::size_t>(d)];
        }
    }
    Tensor &out =
        ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : scale.values.dataType, q.shape);
    const std::vector<float> scales = scale.all(), zeros = zero.all();
    float *o = out.fw();
    // Read in pieces: integer weights may come straight from the weight file.
    auto piece = [&](int64_t first, const auto *values, int64_t m) {
        for (int64_t i = 0; i < m; ++i) {
            const int64_t k = first + i;
            const auto s = static_cast<std::size_t>(scale.index(k)),
                       z = static_cast<std::size_t>(zero.index(k));
            o[k] = scales[s] * (static_cast<float>(values[i]) - zeros[z]);
        }
    };
    forEachValue(
        q, [&](int64_t first, const int32_t *values, int64_t m) { piece(first, values, m); },
        [&](int64_t first, const float *values, int64_t m) { piece(first, values, m); });
}

// Scale/zero point of quantize and dequantize: one value, or one per element along `axis`.
AxisParam quantParam(OpContext &ctx, const Tensor &values, const Shape &shape) {
    AxisParam p{values.asFloat()};
    if (values.shape.size() > 1)
        ctx.fail("scale and zero_point must be rank 0 or 1");
    if (values.shape.size() == 1) {
        if (!ctx.has("axis"))
            ctx.fail("a rank-1 scale or zero_point needs an axis");
        const int64_t rank = static_cast<int64_t>(shape.size());
        const int64_t axis = ctx.axis(ctx.intParam("axis"), rank);
        if (values.numel() != shape[static_cast<std::size_t>(axis)])
            ctx.fail("scale/zero_point has " + std::to_string(values.numel()) + " values for axis size " +
                     std::to_string(shape[static_cast<std::size_t>(axis)]));
        p.dim = shape[static_cast<std::size_t>(axis)];
        for (int64_t d = axis + 1; d < rank; ++d)
            p.inner *= shape[static_cast<std::size_t>(d)];
    }
    return p;
}

void quantizeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("input");
    const Tensor &scaleIn = ctx.require("scale");
    if (!isFloat(x.dataType) || scaleIn.dataType != x.dataType)
        ctx.fail("input and scale must be fp16 or fp32 of one type");
    const std::string dtype = ctx.stringParam("output_dtype");
    if (dtype != "int8" && dtype != "uint8")
        ctx.fail("output_dtype must be int8 or uint8");
    const DataType outType = dtype == "int8" ? DataType::I8 : DataType::U8;
    const float lo = outType == DataType::I8 ? -128.0f : 0.0f, hi = outType == DataType::I8 ? 127.0f : 255.0f;
    AxisParam scale = quantParam(ctx, scaleIn, x.shape);
    AxisParam zero{Tensor::scalarInt(outType, 0)};
    if (const Tensor *z = ctx.input("zero_point")) {
        if (z->dataType != outType)
            ctx.fail("zero_point type differs from output_dtype");
        zero = quantParam(ctx, *z, x.shape);
    }
    for (int64_t k = 0; k < scale.values.numel(); ++k)
        if (scale.values.f()[k] == 0)
            ctx.fail("scale must be non-zero");
    const Tensor xf = x.asFloat();
    Tensor &out = ctx.makeOutput(0, outType, x.shape);
    for (int64_t k = 0; k < xf.numel(); ++k) {
        const float q = std::nearbyint(xf.f()[k] / scale.at(k)) + zero.at(k);
        out.iw()[k] = q != q ? 0 : static_cast<int32_t>(std::min(hi, std::max(lo, q)));
    }
}

void dequantizeKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("input");
    const Tensor &scaleIn = ctx.require("scale");
    if (x.dataType != DataType::I8 && x.dataType != DataType::U8)
        ctx.fail("input must be int8 or uint8");
    if (!isFloat(scaleIn.dataType))
        ctx.fail("scale must be fp16 or fp32");
    AxisParam scale = quantParam(ctx, scaleIn, x.shape);
    AxisParam zero{Tensor::scalarFloat(DataType::F32, 0.0f)};
    if (const Tensor *z = ctx.input("zero_point")) {
        if (z->dataType != x.dataType)
            ctx.fail("zero_point type differs from input");
        zero = quantParam(ctx, *z, x.shape);
    }
    Tensor &out = ctx.makeOutput(0, scaleIn.dataType, x.shape);
    for (int64_t k = 0; k < x.numel(); ++k)
        out.fw()[k] = scale.at(k) * (static_cast<float>(x.i()[k]) - zero.at(k));
}

// Unpacks an LSB-first bit stream of `bits`-wide unsigned values.
void lutToDenseKernel(OpContext &ctx) {
    const Tensor &indices = ctx.require("indices");
    const Tensor &lut = ctx.require("lut");
    if (!indices.isIntStorage() && !RawWeights::isBound(indices))
        ctx.fail("indices must be integers");
    auto noFloats = [&](int64_t, const float *, int64_t) { ctx.fail("indices must be integers"); };
    if (ctx.has("shape")) {
        // Older form: a flat palette and a packed uint8 index stream.
        const Shape shape = shapeParam(ctx, "shape");
        const int64_t palette = lut.numel();
        int bits = 0;
        while ((int64_t{1} << bits) < palette)
            ++bits;
        if ((int64_t{1} << bits) != palette || bits < 1 || bits > 8)
            ctx.fail("palette size must be 2, 4, 16, 64 or 256");
        const int64_t n = elementCount(shape);
        std::vector<uint8_t> packed(static_cast<std::size_t>(indices.numel()));
        forEachValue(
            indices,
            [&](int64_t first, const int32_t *values, int64_t m) {
                for (int64_t i = 0; i < m; ++i)
                    packed[static_cast<std::size_t>(first + i)] = static_cast<uint8_t>(values[i]);
            },
            noFloats);
        if (static_cast<int64_t>(packed.size()) * 8 < n * bits)
            ctx.fail("packed indices too short");
        Tensor &out = ctx.makeOutput(0, lut.dataType, shape);
        for (int64_t k = 0; k < n; ++k) {
            uint32_t v = 0;
            for (int b = 0; b < bits; ++b) {
                const int64_t bit = k * bits + b;
                v |= ((static_cast<uint32_t>(packed[static_cast<std::size_t>(bit / 8)]) >> (bit % 8)) & 1u)
                     << b;
            }
            const auto i = static_cast<int64_t>(v);
            if (out.floats)
                out.fw()[k] = lut.f()[i];
            else
                out.iw()[k] = lut.i()[i];
        }
        return;
    }
    // Newer form: grouped palettes [L..., NUM_PALETTES, VECTOR_SIZE] and unpacked indices.
    const Shape &S = indices.shape;
    const std::size_t K = S.size();
    if (lut.shape.size() != K + 2)
        ctx.fail("lut rank must be indices rank + 2");
    const int64_t palettes = lut.shape[K], vec = lut.shape[K + 1];
    std::vector<int64_t> groupSize(K);
    for (std::size_t d = 0; d < K; ++d) {
        if (lut.shape[d] <= 0 || S[d] % lut.shape[d] != 0)
            ctx.fail("indices dims must divide by lut groups");
        groupSize[d] = S[d] / lut.shape[d];
    }
    int64_t vectorAxis = 0;
    if (vec > 1)
        vectorAxis = ctx.axis(ctx.intParam("vector_axis"), static_cast<int64_t>(K));
    Shape shape = S;
    if (vec > 1)
        shape[static_cast<std::size_t>(vectorAxis)] *= vec;
    Tensor &out = ctx.makeOutput(0, lut.dataType, shape);
    const auto outStrides = contiguousStrides(shape);
    const auto lutStrides = contiguousStrides(lut.shape);
    std::vector<int64_t> p(K, 0);
    auto piece = [&](int64_t, const int32_t *values, int64_t m) {
        for (int64_t k = 0; k < m; ++k) {
            const int64_t index = values[k];
            if (index < 0 || index >= palettes)
                ctx.fail("palette index out of range");
            int64_t lutBase = index * lutStrides[K];
            int64_t outBase = 0;
            for (std::size_t d = 0; d < K; ++d) {
                lutBase += (p[d] / groupSize[d]) * lutStrides[d];
                outBase +=
                    (static_cast<int64_t>(d) == vectorAxis && vec > 1 ? p[d] * vec : p[d]) * outStrides[d];
            }
            for (int64_t j = 0; j < vec; ++j) {
                const int64_t o =
                    outBase + (vec > 1 ? j * outStrides[static_cast<std::size_t>(vectorAxis)] : 0);
                if (out.floats)
                    out.fw()[o] = lut.f()[lutBase + j];
                else
                    out.iw()[o] = lut.i()[lutBase + j];
            }
            for (std::size_t d = K; d-- > 0;) {
                if (++p[d] < S[d])
                    break;
                p[d] = 0;
            }
        }
    };
    forEachValue(indices, piece, noFloats);
}

void blockwiseShiftScaleKernel(OpContext &ctx) {
    const Tensor &data = ctx.require("data");
    const Tensor scale = ctx.require("scale").asFloat();
    const Tensor *offsetIn = ctx.input("offset");
    const Tensor offset = offsetIn ? offsetIn->asFloat() : Tensor{};
    const std::size_t rank = data.shape.size();
    if (scale.shape.size() != rank || (offsetIn && offset.shape != scale.shape))
        ctx.fail("scale/offset rank differs from data");
    std::vector<int64_t> block(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        if (scale.shape[d] <= 0 || data.shape[d] % scale.shape[d] != 0)
            ctx.fail("data dims must divide by scale dims");
        block[d] = data.shape[d] / scale.shape[d];
    }
    const auto sStrides = contiguousStrides(scale.shape);
    Tensor &out =
        ctx.makeOutput(0, isFloat(ctx.outputType()) ? ctx.outputType() : scale.dataType, data.shape);
    std::vector<int64_t> p(rank, 0);
    // Read in pieces: integer weights may come straight from the weight file.
    auto piece = [&](int64_t first, const auto *values, int64_t m) {
        for (int64_t i = 0; i < m; ++i) {
            int64_t s = 0;
            for (std::size_t d = 0; d < rank; ++d)
                s += (p[d] / block[d]) * sStrides[d];
            const float off = offsetIn ? offset.f()[s] : 0.0f;
            out.fw()[first + i] = scale.f()[s] * (static_cast<float>(values[i]) - off);
            for (std::size_t d = rank; d-- > 0;) {
                if (++p[d] < data.shape[d])
                    break;
                p[d] = 0;
            }
        }
    };
    forEachValue(
        data, [&](int64_t first, const int32_t *values, int64_t m) { piece(first, values, m); },
        [&](int64_t first, const float *values, int64_t m) { piece(first, values, m); });
}

MLMultiArray &stateBuffer(OpContext &ctx, const Tensor &handle) {
    if (handle.stateIndex < 0 || !ctx.states ||
        static_cast<std::size_t>(handle.stateIndex) >= ctx.states->size() ||
        !(*ctx.states)[static_cast<std::size_t>(handle.stateIndex)]) {
        ctx.fail("input is not a state (predict with an MLState)");
    }
    return *(*ctx.states)[static_cast<std::size_t>(handle.stateIndex)];
}

void readState(OpContext &ctx, const Tensor &handle) {
    MLMultiArray &buffer = stateBuffer(ctx, handle);
    ctx.outputs[0] = tensorFromArray(buffer, ctx.outputType(0));
}

void writeState(OpContext &ctx, const Tensor &handle, const Tensor &data) {
    MLMultiArray &buffer = stateBuffer(ctx, handle);
    if (data.shape != buffer.shape())
        ctx.fail("data " + shapeText(data.shape) + " differs from the state's shape");
    writeTensorToArray(data, buffer);
}

} // namespace

void registerMiscKernels(KernelTable &t) {
    t["fill"] = [](OpContext &ctx) { fillWith(ctx, shapeParam(ctx, "shape")); };
    t["fill_like"] = [](OpContext &ctx) { fillWith(ctx, ctx.require("ref_tensor").shape); };
    t["range_1d"] = rangeKernel;
    t["constexpr_affine_dequantize"] = affineDequantizeKernel;
    t["constexpr_lut_to_dense"] = lutToDenseKernel;
    t["constexpr_blockwise_shift_scale"] = blockwiseShiftScaleKernel;
    t["constexpr_cast"] = [](OpContext &ctx) {
        const Tensor source = ctx.require("source_val").asFloat();
        Tensor out = source;
        out.dataType = DataType::F32;
        ctx.outputs[0] = out;
    };
    t["quantize"] = quantizeKernel;
    t["dequantize"] = dequantizeKernel;
    t["read_state"] = [](OpContext &ctx) { readState(ctx, ctx.require("input")); };
    t["write_state"] = [](OpContext &ctx) { writeState(ctx, ctx.require("input"), ctx.require("data")); };
    t["coreml_update_state"] = [](OpContext &ctx) {
        writeState(ctx, ctx.require("state"), ctx.require("value"));
        readState(ctx, ctx.require("state"));
    };
}

} // namespace platform::coreml::mil
