#pragma once
#include "platform/coreml/mil/DataType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreml::mil {

using Shape = std::vector<int64_t>;

struct TensorList;

int64_t elementCount(const Shape &shape);
std::string shapeText(const Shape &shape);

// A dense row-major runtime value. Float types (fp16 included) are held as float, every integer
// type and bool as int32, strings as text; `dataType` keeps the declared type. Storage is shared and
// treated as immutable once an operation has produced it.
struct Tensor {
    DataType dataType = DataType::F32;
    Shape shape;
    std::shared_ptr<float[]> floats;
    std::shared_ptr<int32_t[]> ints;
    std::shared_ptr<std::vector<std::string>> strings;
    // A list value (make_list and friends); immutable like every value.
    std::shared_ptr<const TensorList> list;
    // A state handle (only for state parameters): the index of the state buffer.
    int stateIndex = -1;

    bool isFloatStorage() const { return floats != nullptr; }
    bool isIntStorage() const { return ints != nullptr; }
    int64_t numel() const { return elementCount(shape); }
    const float *f() const { return floats.get(); }
    float *fw() const { return floats.get(); }
    const int32_t *i() const { return ints.get(); }
    int32_t *iw() const { return ints.get(); }

    // Allocates uninitialised storage of the kind `type` needs (from the running prediction's
    // buffer pool when there is one).
    static Tensor make(DataType type, Shape shape);
    static Tensor zeros(DataType type, Shape shape);
    static Tensor scalarFloat(DataType type, float value);
    static Tensor scalarInt(DataType type, int32_t value);
    // Element as double (for parameter reading).
    double at(int64_t index) const;
    // A copy converted to float storage (shares when already float).
    Tensor asFloat() const;
};

// The elements of a list value. Unwritten elements are empty tensors.
struct TensorList {
    std::vector<Tensor> items;
    Shape elementShape; // -1 = not known until written
    DataType dataType = DataType::F32;
    bool dynamicLength = true;
};

} // namespace platform::coreml::mil
