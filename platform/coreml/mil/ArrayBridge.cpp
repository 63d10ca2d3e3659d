#include "platform/coreml/mil/ArrayBridge.h"

#include "platform/coreml/Float16.h"

#include <cmath>
#include <cstring>

namespace platform::coreml::mil {

namespace {

// Calls body(memoryOffset, flatIndex, runLength, innerStride) for each innermost run.
template <typename F> void forEachRun(const MLMultiArray &array, F body) {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    const int64_t count = array.count();
    if (count == 0)
        return;
    if (shape.empty()) {
        body(int64_t{0}, int64_t{0}, int64_t{1}, int64_t{1});
        return;
    }
    const std::size_t rank = shape.size();
    const int64_t inner = shape[rank - 1];
    std::vector<int64_t> index(rank, 0);
    int64_t offset = 0;
    for (int64_t flat = 0; flat < count; flat += inner) {
        body(offset, flat, inner, strides[rank - 1]);
        for (std::size_t d = rank - 1; d-- > 0;) {
            ++index[d];
            offset += strides[d];
            if (index[d] < shape[d])
                break;
            offset -= strides[d] * shape[d];
            index[d] = 0;
        }
    }
}

} // namespace

MLMultiArrayDataType arrayTypeFor(DataType type) {
    switch (type) {
    case DataType::F16:
        return MLMultiArrayDataType::Float16;
    case DataType::F64:
        return MLMultiArrayDataType::Float64;
    case DataType::F32:
    case DataType::BF16:
        return MLMultiArrayDataType::Float32;
    default:
        return MLMultiArrayDataType::Int32;
    }
}

std::optional<MLMultiArrayDataType> featureArrayType(DataType type) {
    switch (type) {
    case DataType::F16:
        return MLMultiArrayDataType::Float16;
    case DataType::F32:
        return MLMultiArrayDataType::Float32;
    case DataType::F64:
        return MLMultiArrayDataType::Float64;
    case DataType::I32:
        return MLMultiArrayDataType::Int32;
    default:
        return std::nullopt;
    }
}

Tensor tensorFromArray(const MLMultiArray &array, DataType type) {
    Tensor t = Tensor::make(type, array.shape());
    const void *base = array.dataPointer();
    const MLMultiArrayDataType at = array.dataType();
    forEachRun(array, [&](int64_t offset, int64_t flat, int64_t n, int64_t stride) {
        // Dense rows of the common float layouts move in bulk.
        if (stride == 1 && t.floats && at == MLMultiArrayDataType::Float32) {
            std::memcpy(t.floats.get() + flat, static_cast<const float *>(base) + offset,
                        static_cast<std::size_t>(n) * 4);
            return;
        }
        if (stride == 1 && t.floats && at == MLMultiArrayDataType::Float16) {
            halfToFloat(static_cast<const uint16_t *>(base) + offset, t.floats.get() + flat,
                        static_cast<std::size_t>(n));
            return;
        }
        for (int64_t j = 0; j < n; ++j) {
            const int64_t o = offset + j * stride;
            double v = 0;
            float fv = 0;
            switch (at) {
            case MLMultiArrayDataType::Float16:
                fv = halfToFloat(static_cast<const uint16_t *>(base)[o]);
                v = fv;
                break;
            case MLMultiArrayDataType::Float32:
                fv = static_cast<const float *>(base)[o];
                v = fv;
                break;
            case MLMultiArrayDataType::Float64:
                v = static_cast<const double *>(base)[o];
                fv = static_cast<float>(v);
                break;
            case MLMultiArrayDataType::Int32:
                v = static_cast<const int32_t *>(base)[o];
                fv = static_cast<float>(v);
                break;
            }
            if (t.floats)
                t.floats[static_cast<std::size_t>(flat + j)] = fv;
            else
                t.ints[static_cast<std::size_t>(flat + j)] = static_cast<int32_t>(v);
        }
    });
    return t;
}

std::shared_ptr<MLMultiArray> adoptSoleFloatBuffer(Tensor tensor) {
    // Two holders: the caller's tensor and this copy of it.
    if (!tensor.floats || tensor.list || tensor.stateIndex >= 0 || tensor.floats.use_count() != 2)
        return nullptr;
    std::vector<int64_t> strides(tensor.shape.size(), 1);
    for (std::size_t d = tensor.shape.size(); d-- > 1;)
        strides[d - 1] = strides[d] * tensor.shape[d];
    float *data = tensor.fw();
    return std::make_shared<MLMultiArray>(
        data, tensor.shape, MLMultiArrayDataType::Float32, std::move(strides),
        [held = std::move(tensor.floats)](void *) mutable { held.reset(); });
}

void writeTensorToArray(const Tensor &tensor, MLMultiArray &array) {
    void *base = array.dataPointer();
    const MLMultiArrayDataType at = array.dataType();
    forEachRun(array, [&](int64_t offset, int64_t flat, int64_t n, int64_t stride) {
        if (stride == 1 && tensor.floats && at == MLMultiArrayDataType::Float32) {
            std::memcpy(static_cast<float *>(base) + offset, tensor.f() + flat,
                        static_cast<std::size_t>(n) * 4);
            return;
        }
        if (stride == 1 && tensor.floats && at == MLMultiArrayDataType::Float16) {
            floatToHalf(tensor.f() + flat, static_cast<uint16_t *>(base) + offset,
                        static_cast<std::size_t>(n));
            return;
        }
        for (int64_t j = 0; j < n; ++j) {
            const int64_t o = offset + j * stride;
            const double v = tensor.at(flat + j);
            switch (at) {
            case MLMultiArrayDataType::Float16:
                static_cast<uint16_t *>(base)[o] = floatToHalf(static_cast<float>(v));
                break;
            case MLMultiArrayDataType::Float32:
                static_cast<float *>(base)[o] = static_cast<float>(v);
                break;
            case MLMultiArrayDataType::Float64:
                static_cast<double *>(base)[o] = v;
                break;
            case MLMultiArrayDataType::Int32: {
                double c = std::isnan(v) ? 0.0 : std::trunc(v);
                c = c > 2147483647.0 ? 2147483647.0 : (c < -2147483648.0 ? -2147483648.0 : c);
                static_cast<int32_t *>(base)[o] = static_cast<int32_t>(c);
                break;
            }
            }
        }
    });
}

} // namespace platform::coreml::mil
