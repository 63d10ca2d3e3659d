#pragma once
#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::coreml {

// A multi-dimensional array with strides counted in elements. Memory is either owned (allocated
// here, zeroed) or borrowed from the caller, who may give a deallocator run when the array dies.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void *bytes)>;

    // Owned, zero-filled, row-major contiguous. Throws MLModelError for negative dimensions.
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType);

    // Owned and row-major contiguous but not zero-filled: for a producer that writes every element
    // straight away (a prediction's outputs), so large outputs are not written twice.
    struct Unfilled {};
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType, Unfilled);

    // Wraps caller memory. `strides` must have one entry per dimension (non-negative). The
    // deallocator (if any) runs once when the array is destroyed; a view passes none.
    MLMultiArray(void *dataPointer, std::vector<int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<int64_t> strides, Deallocator deallocator = nullptr);

    ~MLMultiArray();

    // The strides, in elements, of a dense row-major array of `shape`.
    static std::vector<int64_t> contiguousStrides(const std::vector<int64_t> &shape);
    // The bytes of a dense array of `shape`, refused as the constructor refuses the shape.
    static std::size_t denseByteCount(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType);
    MLMultiArray(const MLMultiArray &) = delete;
    MLMultiArray &operator=(const MLMultiArray &) = delete;

    const std::vector<int64_t> &shape() const { return shape_; }
    const std::vector<int64_t> &strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    // Number of logical elements (product of the shape; 1 for rank 0).
    int64_t count() const { return count_; }
    // Bytes spanned by the elements, padding included: (highest element offset + 1) * element size.
    std::size_t byteCount() const { return byteCount_; }
    bool isContiguous() const;
    bool ownsMemory() const { return owned_; }

    void *dataPointer() const { return data_; }
    // Typed access; throws MLModelError when T does not match the data type (uint16_t for Float16).
    template <typename T> T *dataPointer() const;

    // Memory offset (in elements) of the element at a row-major flat index or a full index.
    int64_t offsetOf(int64_t flatIndex) const;
    int64_t offsetOf(const std::vector<int64_t> &index) const;

    // Element access by row-major flat index over the logical shape (strides are honoured).
    // Out-of-range indices throw MLModelError.
    double operator[](int64_t flatIndex) const { return value(flatIndex); }
    double value(int64_t flatIndex) const;
    void setValue(int64_t flatIndex, double value);
    double value(const std::vector<int64_t> &index) const;
    void setValue(const std::vector<int64_t> &index, double value);

    // Reads all elements in row-major order as float / writes them (converting the type).
    std::vector<float> toFloatVector() const;
    void assign(const float *values, int64_t count);

private:
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType, bool zeroed);

    std::vector<int64_t> shape_;
    std::vector<int64_t> strides_;
    MLMultiArrayDataType dataType_;
    void *data_ = nullptr;
    // The block to free for an owned array (data_ may start inside it).
    void *block_ = nullptr;
    int64_t count_ = 0;
    std::size_t byteCount_ = 0;
    bool owned_ = false;
    Deallocator deallocator_;
};

template <> float *MLMultiArray::dataPointer<float>() const;
template <> double *MLMultiArray::dataPointer<double>() const;
template <> int32_t *MLMultiArray::dataPointer<int32_t>() const;
template <> uint16_t *MLMultiArray::dataPointer<uint16_t>() const;

} // namespace platform::coreml
