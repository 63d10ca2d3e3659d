#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.h"

#include "platform/coreml/Float16.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::StyleTTS2MultiArray {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

template <typename T>
std::shared_ptr<MLMultiArray> styleTts2FilledArray(std::span<const T> values, const std::vector<int64_t> &shape,
                                                   MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    if (array->count() != static_cast<int64_t>(values.size()))
        throw std::invalid_argument("StyleTTS2MultiArray: " + std::to_string(values.size()) +
                                    " values for a shape of " + std::to_string(array->count()) + " elements");
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

// One innermost row of `count` elements starting at storage element `offset`, `stride` apart.
void styleTts2ReadRow(const MLMultiArray &array, int64_t offset, int64_t stride, int64_t count, float *out) {
    const auto n = static_cast<std::size_t>(count);
    switch (array.dataType()) {
    case MLMultiArrayDataType::Float16: {
        const uint16_t *source = static_cast<const uint16_t *>(array.dataPointer()) + offset;
        if (stride == 1)
            platform::coreml::halfToFloat(source, out, n);
        else
            for (std::size_t i = 0; i < n; ++i)
                out[i] = platform::coreml::halfToFloat(source[static_cast<int64_t>(i) * stride]);
        return;
    }
    case MLMultiArrayDataType::Float32: {
        const float *source = static_cast<const float *>(array.dataPointer()) + offset;
        if (stride == 1)
            std::memcpy(out, source, n * sizeof(float));
        else
            for (std::size_t i = 0; i < n; ++i)
                out[i] = source[static_cast<int64_t>(i) * stride];
        return;
    }
    case MLMultiArrayDataType::Float64: {
        const double *source = static_cast<const double *>(array.dataPointer()) + offset;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(source[static_cast<int64_t>(i) * stride]);
        return;
    }
    case MLMultiArrayDataType::Int32: {
        const int32_t *source = static_cast<const int32_t *>(array.dataPointer()) + offset;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(source[static_cast<int64_t>(i) * stride]);
        return;
    }
    }
    throw std::invalid_argument("StyleTTS2MultiArray: unknown element type " +
                                std::to_string(platform::coreml::rawValue(array.dataType())));
}

} // namespace

std::shared_ptr<MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<int64_t> &shape) {
    return styleTts2FilledArray(values, shape, MLMultiArrayDataType::Float32);
}

std::shared_ptr<MLMultiArray> makeInt32(std::span<const int32_t> values, const std::vector<int64_t> &shape) {
    return styleTts2FilledArray(values, shape, MLMultiArrayDataType::Int32);
}

std::vector<float> extractFloats(const MLMultiArray &array) {
    const int64_t count = array.count();
    std::vector<float> out(static_cast<std::size_t>(count));
    if (count == 0)
        return out;
    const std::vector<int64_t> &dims = array.shape();
    const std::vector<int64_t> &strides = array.strides();
    if (dims.empty()) {
        styleTts2ReadRow(array, 0, 1, 1, out.data());
        return out;
    }
    if (array.isContiguous()) {
        styleTts2ReadRow(array, 0, 1, count, out.data());
        return out;
    }
    // Row by row over the outer indices, so each innermost row is one pass over its stride.
    const int64_t rowLength = dims.back();
    const int64_t rowStride = strides.back();
    const std::size_t outer = dims.size() - 1;
    std::vector<int64_t> index(outer, 0);
    for (int64_t row = 0; row * rowLength < count; ++row) {
        int64_t offset = 0;
        for (std::size_t d = 0; d < outer; ++d)
            offset += index[d] * strides[d];
        styleTts2ReadRow(array, offset, rowStride, rowLength, out.data() + row * rowLength);
        for (std::size_t d = outer; d-- > 0;) {
            if (++index[d] < dims[d])
                break;
            index[d] = 0;
        }
    }
    return out;
}

std::vector<int64_t> shape(const MLMultiArray &array) {
    return array.shape();
}

} // namespace DuzezorEduzu::StyleTTS2MultiArray
