#include "platform/coreml/MLMultiArray.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"
#include "platform/sys/NumberCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace platform::coreml {

namespace {

[[noreturn]] void fail(const std::string &message) {
    throw MLModelError(MLModelError::Code::parameters, "MLMultiArray: " + message);
}

const platform::sys::NumberCheck &arrayCheck() {
    static const platform::sys::NumberCheck check("MLMultiArray", [](const std::string &message) {
        throw MLModelError(MLModelError::Code::parameters, message);
    });
    return check;
}

std::string shapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The element count. The dimensions other than zeros must multiply within range too: the strides of
// the dimensions before a zero are products of the later ones.
int64_t checkedCount(const std::vector<int64_t> &shape) {
    int64_t count = 1;
    int64_t nonZero = 1;
    for (int64_t dim : shape) {
        if (dim < 0)
            fail("negative dimension " + std::to_string(dim));
        if (dim != 0 && !platform::sys::productFits(nonZero, dim, nonZero))
            arrayCheck().refuse("shape", shapeText(shape), "a shape whose element count fits in 64 bits");
        count = dim == 0 ? 0 : count * dim;
    }
    return count;
}

// Bytes of `elements` elements of `type`, refused when the product does not fit.
std::size_t checkedBytes(int64_t elements, MLMultiArrayDataType type, const std::vector<int64_t> &shape) {
    std::size_t bytes = 0;
    if (!platform::sys::productFits(static_cast<std::size_t>(elements), elementSize(type), bytes) ||
        bytes > static_cast<std::size_t>(std::numeric_limits<int64_t>::max()) - 63)
        arrayCheck().refuse("shape", shapeText(shape), "a shape whose byte size fits in memory");
    return bytes;
}

} // namespace

std::size_t MLMultiArray::denseByteCount(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) {
    return checkedBytes(checkedCount(shape), dataType, shape);
}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType)
    : MLMultiArray(std::move(shape), dataType, true) {}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType, Unfilled)
    : MLMultiArray(std::move(shape), dataType, false) {}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType, bool zeroed)
    : shape_(std::move(shape)), dataType_(dataType), owned_(true) {
    MLMultiArrayDataType checked;
    if (!dataTypeFromRawValue(rawValue(dataType), checked))
        fail("unknown data type");
    count_ = checkedCount(shape_);
    strides_ = contiguousStrides(shape_);
    byteCount_ = checkedBytes(count_, dataType_, shape_);
    // 64-byte alignment suits vector loads; never a zero-size allocation.
    std::size_t allocation = (byteCount_ + 63) / 64 * 64;
    if (allocation == 0)
        allocation = 64;
    if (zeroed) {
        // calloc hands out fresh pages without writing them (large states and caches are
        // overwritten soon after); 64 bytes more leave room to start the data on a 64-byte boundary.
        block_ = std::calloc(allocation + 64, 1);
        if (block_ != nullptr) {
            const auto address = reinterpret_cast<std::uintptr_t>(block_);
            data_ = reinterpret_cast<void *>((address + 63) / 64 * 64);
        }
    } else {
        block_ = data_ = std::aligned_alloc(64, allocation);
    }
    if (data_ == nullptr)
        fail("allocation of " + std::to_string(allocation) + " bytes failed");
}

MLMultiArray::MLMultiArray(void *dataPointer, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType), data_(dataPointer),
      deallocator_(std::move(deallocator)) {
    MLMultiArrayDataType checked;
    if (!dataTypeFromRawValue(rawValue(dataType), checked))
        fail("unknown data type");
    if (strides_.size() != shape_.size())
        fail("strides and shape differ in rank");
    count_ = checkedCount(shape_);
    int64_t highest = 0;
    for (std::size_t i = 0; i < shape_.size(); ++i) {
        if (strides_[i] < 0)
            fail("negative stride");
        int64_t reach = 0;
        if (count_ > 0 && (!platform::sys::productFits(shape_[i] - 1, strides_[i], reach) ||
                           __builtin_add_overflow(highest, reach, &highest) ||
                           highest == std::numeric_limits<int64_t>::max()))
            arrayCheck().refuse("strides", shapeText(strides_),
                                "strides whose reach over shape " + shapeText(shape_) + " fits in 64 bits");
    }
    byteCount_ = count_ == 0 ? 0 : checkedBytes(highest + 1, dataType_, shape_);
    if (data_ == nullptr && count_ > 0)
        fail("null data pointer");
}

MLMultiArray::~MLMultiArray() {
    if (owned_) {
        std::free(block_);
    } else if (deallocator_) {
        deallocator_(data_);
    }
}

bool MLMultiArray::isContiguous() const {
    int64_t expected = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != expected)
            return false;
        expected *= shape_[i];
    }
    return true;
}

template <> float *MLMultiArray::dataPointer<float>() const {
    if (dataType_ != MLMultiArrayDataType::Float32)
        fail("data type is not Float32");
    return static_cast<float *>(data_);
}
template <> double *MLMultiArray::dataPointer<double>() const {
    if (dataType_ != MLMultiArrayDataType::Float64)
        fail("data type is not Float64");
    return static_cast<double *>(data_);
}
template <> int32_t *MLMultiArray::dataPointer<int32_t>() const {
    if (dataType_ != MLMultiArrayDataType::Int32)
        fail("data type is not Int32");
    return static_cast<int32_t *>(data_);
}
template <> uint16_t *MLMultiArray::dataPointer<uint16_t>() const {
    if (dataType_ != MLMultiArrayDataType::Float16)
        fail("data type is not Float16");
    return static_cast<uint16_t *>(data_);
}

int64_t MLMultiArray::offsetOf(int64_t flatIndex) const {
    if (flatIndex < 0 || flatIndex >= count_) {
        fail("index " + std::to_string(flatIndex) + " out of range for " + std::to_string(count_) +
             " elements");
    }
    int64_t offset = 0;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        offset += (flatIndex % shape_[i]) * strides_[i];
        flatIndex /= shape_[i];
    }
    return offset;
}

int64_t MLMultiArray::offsetOf(const std::vector<int64_t> &index) const {
    if (index.size() != shape_.size())
        fail("index rank differs from the array's rank");
    int64_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= shape_[i])
            fail("index out of range in dimension " + std::to_string(i));
        offset += index[i] * strides_[i];
    }
    return offset;
}

namespace {

double load(const void *data, MLMultiArrayDataType type, int64_t offset) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        return halfToFloat(static_cast<const uint16_t *>(data)[offset]);
    case MLMultiArrayDataType::Float32:
        return static_cast<const float *>(data)[offset];
    case MLMultiArrayDataType::Float64:
        return static_cast<const double *>(data)[offset];
    case MLMultiArrayDataType::Int32:
        return static_cast<const int32_t *>(data)[offset];
    }
    return 0;
}

void store(void *data, MLMultiArrayDataType type, int64_t offset, double value) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        static_cast<uint16_t *>(data)[offset] = floatToHalf(static_cast<float>(value));
        break;
    case MLMultiArrayDataType::Float32:
        static_cast<float *>(data)[offset] = static_cast<float>(value);
        break;
    case MLMultiArrayDataType::Float64:
        static_cast<double *>(data)[offset] = value;
        break;
    case MLMultiArrayDataType::Int32: {
        // Saturate: a conversion out of range would be undefined.
        double clamped = value != value ? 0.0 : value;
        if (clamped > 2147483647.0)
            clamped = 2147483647.0;
        if (clamped < -2147483648.0)
            clamped = -2147483648.0;
        static_cast<int32_t *>(data)[offset] = static_cast<int32_t>(clamped);
        break;
    }
    }
}

} // namespace

double MLMultiArray::value(int64_t flatIndex) const {
    return load(data_, dataType_, offsetOf(flatIndex));
}
void MLMultiArray::setValue(int64_t flatIndex, double value) {
    store(data_, dataType_, offsetOf(flatIndex), value);
}
double MLMultiArray::value(const std::vector<int64_t> &index) const {
    return load(data_, dataType_, offsetOf(index));
}
void MLMultiArray::setValue(const std::vector<int64_t> &index, double value) {
    store(data_, dataType_, offsetOf(index), value);
}

std::vector<float> MLMultiArray::toFloatVector() const {
    std::vector<float> out(static_cast<std::size_t>(count_));
    if (count_ == 0)
        return out;
    if (isContiguous()) {
        switch (dataType_) {
        case MLMultiArrayDataType::Float32:
            std::memcpy(out.data(), data_, out.size() * 4);
            return out;
        case MLMultiArrayDataType::Float16:
            halfToFloat(static_cast<const uint16_t *>(data_), out.data(), out.size());
            return out;
        default:
            break;
        }
    }
    for (int64_t i = 0; i < count_; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(value(i));
    return out;
}

void MLMultiArray::assign(const float *values, int64_t count) {
    if (count != count_)
        fail("assign: " + std::to_string(count) + " values for " + std::to_string(count_) + " elements");
    if (isContiguous() && dataType_ == MLMultiArrayDataType::Float32) {
        if (count > 0)
            std::memcpy(data_, values, static_cast<std::size_t>(count) * 4);
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        setValue(i, values[i]);
}

std::vector<int64_t> MLMultiArray::contiguousStrides(const std::vector<int64_t> &shape) {
    std::vector<int64_t> strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;)
        strides[i - 1] = strides[i] * shape[i];
    return strides;
}

} // namespace platform::coreml
