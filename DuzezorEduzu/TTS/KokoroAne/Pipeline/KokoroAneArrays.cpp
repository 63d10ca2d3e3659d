#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::KokoroAneArrays {

namespace {

int64_t kokoroShapeProduct(const std::vector<int64_t> &shape) {
    int64_t product = 1;
    for (int64_t dimension : shape) {
        if (dimension < 0)
            throw platform::coreml::MLModelError(platform::coreml::MLModelError::Code::parameters,
                                                 "negative array dimension " + std::to_string(dimension));
        if (__builtin_mul_overflow(product, dimension, &product))
            throw std::invalid_argument("KokoroAneArrays: element count of the shape overflows");
    }
    return product;
}

void kokoroRequireCount(const std::vector<int64_t> &shape, int64_t have) {
    if (kokoroShapeProduct(shape) != have)
        throw std::invalid_argument("KokoroAneArrays: shape holds " +
                                    std::to_string(kokoroShapeProduct(shape)) + " elements, given " +
                                    std::to_string(have));
}

// A row-major array on a 64-byte aligned buffer with zeroed slack. The elements are zeroed only when
// asked: the copies below write every one straight away.
std::shared_ptr<MLMultiArray> kokoroAllocate(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType,
                                             bool zeroElements) {
    const int64_t count = kokoroShapeProduct(shape);
    const auto elementBytes = static_cast<int64_t>(platform::coreml::elementSize(dataType));
    int64_t bytes = 0;
    int64_t allocation = 0;
    // Room for the slack and for rounding up to the alignment.
    if (__builtin_mul_overflow(count, elementBytes, &bytes) ||
        __builtin_add_overflow(bytes, static_cast<int64_t>(slackBytes) + 63, &allocation))
        throw std::invalid_argument("KokoroAneArrays: byte size of the shape overflows");
    allocation = allocation / 64 * 64;
    void *buffer = std::aligned_alloc(64, static_cast<std::size_t>(allocation));
    if (buffer == nullptr)
        throw platform::coreml::MLModelError(platform::coreml::MLModelError::Code::generic,
                                             "allocation of " + std::to_string(allocation) + " bytes failed");
    const std::size_t zeroFrom = zeroElements ? 0 : static_cast<std::size_t>(bytes);
    std::memset(static_cast<char *>(buffer) + zeroFrom, 0, static_cast<std::size_t>(allocation) - zeroFrom);
    try {
        return std::make_shared<MLMultiArray>(buffer, shape, dataType, MLMultiArray::contiguousStrides(shape),
                                              [](void *bytesToFree) { std::free(bytesToFree); });
    } catch (...) {
        std::free(buffer);
        throw;
    }
}

// A value past the largest half would be stored as an infinity, which the model that takes the array
// turns into NaN audio blamed on itself.
void kokoroRequireHalfRange(std::span<const float> values) {
    const platform::sys::NumberCheck check("KokoroAneArrays");
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(std::fabs(values[i]) <= 65504.0f))
            check.inRange(values[i], -65504.0f, 65504.0f, "value " + std::to_string(i + 1));
}

std::shared_ptr<MLMultiArray> kokoroConvertedCopy(const std::vector<int64_t> &shape,
                                                  const MLMultiArray &source, MLMultiArrayDataType target) {
    const int64_t n = kokoroShapeProduct(shape);
    if (n != source.count())
        throw std::invalid_argument("KokoroAneArrays: shape holds " + std::to_string(n) +
                                    " elements, source has " + std::to_string(source.count()));
    std::shared_ptr<MLMultiArray> copy = kokoroAllocate(shape, target, false);
    if (n == 0)
        return copy;
    const auto count = static_cast<std::size_t>(n);
    if (!isContiguous(source) || !isContiguous(*copy)) {
        genericCopy(source, *copy, n);
    } else if (source.dataType() == target) {
        std::memcpy(copy->dataPointer(), source.dataPointer(), count * platform::coreml::elementSize(target));
    } else if (source.dataType() == MLMultiArrayDataType::Float16 &&
               target == MLMultiArrayDataType::Float32) {
        platform::coreml::halfToFloat(source.dataPointer<uint16_t>(), copy->dataPointer<float>(), count);
    } else if (source.dataType() == MLMultiArrayDataType::Float32 &&
               target == MLMultiArrayDataType::Float16) {
        platform::coreml::floatToHalf(source.dataPointer<float>(), copy->dataPointer<uint16_t>(), count);
    } else {
        genericCopy(source, *copy, n);
    }
    return copy;
}

} // namespace

std::shared_ptr<MLMultiArray> makeArray(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) {
    return kokoroAllocate(shape, dataType, true);
}

std::shared_ptr<MLMultiArray> int32Array(const std::vector<int64_t> &shape, std::span<const int32_t> values) {
    kokoroRequireCount(shape, static_cast<int64_t>(values.size()));
    std::shared_ptr<MLMultiArray> array = kokoroAllocate(shape, MLMultiArrayDataType::Int32, false);
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, std::span<const float> values) {
    kokoroRequireCount(shape, static_cast<int64_t>(values.size()));
    kokoroRequireHalfRange(values);
    std::shared_ptr<MLMultiArray> array = kokoroAllocate(shape, MLMultiArrayDataType::Float16, false);
    platform::coreml::floatToHalf(values.data(), array->dataPointer<uint16_t>(), values.size());
    return array;
}

std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, std::span<const float> values) {
    kokoroRequireCount(shape, static_cast<int64_t>(values.size()));
    std::shared_ptr<MLMultiArray> array = kokoroAllocate(shape, MLMultiArrayDataType::Float32, false);
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, const MLMultiArray &source) {
    std::shared_ptr<MLMultiArray> copy = kokoroConvertedCopy(shape, source, MLMultiArrayDataType::Float16);
    // A value the half array cannot hold has become an infinity there: refused as the values overload
    // refuses it, by its place, rather than handed to the next stage.
    const uint16_t *halves = copy->dataPointer<uint16_t>();
    const int64_t count = copy->count();
    for (int64_t i = 0; i < count; ++i)
        if ((halves[i] & 0x7C00u) == 0x7C00u)
            platform::sys::NumberCheck("KokoroAneArrays")
                .inRange(static_cast<float>(source.value(i)), -65504.0f, 65504.0f, "element " + std::to_string(i + 1));
    return copy;
}

std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, const MLMultiArray &source) {
    return kokoroConvertedCopy(shape, source, MLMultiArrayDataType::Float32);
}

std::vector<float> readFloats(const MLMultiArray &array) {
    const int64_t count = array.count();
    const bool contiguous = isContiguous(array);
    if (count > 0 && contiguous && array.dataType() == MLMultiArrayDataType::Float32) {
        // Built from the values rather than zeroed and then overwritten: audio runs to millions of them.
        const float *values = array.dataPointer<float>();
        return std::vector<float>(values, values + count);
    }
    std::vector<float> out(static_cast<std::size_t>(count));
    if (count == 0)
        return out;
    if (contiguous && array.dataType() == MLMultiArrayDataType::Float16) {
        platform::coreml::halfToFloat(array.dataPointer<uint16_t>(), out.data(), out.size());
    } else {
        for (int64_t i = 0; i < count; ++i)
            out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return out;
}

bool isContiguous(const MLMultiArray &array) {
    const std::vector<int64_t> &shape = array.shape();
    const std::vector<int64_t> &strides = array.strides();
    if (shape.size() != strides.size())
        return false;
    int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] <= 1)
            continue;
        if (strides[i] != expected)
            return false;
        expected *= shape[i];
    }
    return true;
}

void genericCopy(const MLMultiArray &source, MLMultiArray &destination, int64_t count) {
    // Past either array the copy would read or write outside it.
    platform::sys::NumberCheck("KokoroAneArrays.genericCopy")
        .inRange(count, int64_t{0}, std::min(source.count(), destination.count()), "count");
    for (int64_t i = 0; i < count; ++i)
        destination.setValue(i, static_cast<float>(source.value(i)));
}

} // namespace DuzezorEduzu::KokoroAneArrays
