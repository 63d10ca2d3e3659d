#include "platform/coreml/mil/Tensor.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/BufferPool.h"

#include <cstring>
#include <limits>

namespace platform::coreml::mil {

int64_t elementCount(const Shape &shape) {
    int64_t count = 1;
    for (int64_t d : shape) {
        if (d < 0)
            throw MLModelError(MLModelError::Code::generic,
                               "negative dimension in shape " + shapeText(shape));
        if (d != 0 && count > std::numeric_limits<int64_t>::max() / 8 / d) {
            throw MLModelError(MLModelError::Code::generic, "shape " + shapeText(shape) + " is too large");
        }
        count *= d;
    }
    return count;
}

std::string shapeText(const Shape &shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i)
            out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

Tensor Tensor::make(DataType type, Shape shape) {
    Tensor t;
    t.dataType = type;
    t.shape = std::move(shape);
    const int64_t n = std::max<int64_t>(t.numel(), 1);
    // A damaged or hostile program must not ask for absurd buffers (overcommit would let them
    // "succeed" and fail later, out of reach of any error handling).
    constexpr int64_t kMaxElements = int64_t{1} << 31;
    if (n > kMaxElements) {
        throw MLModelError(MLModelError::Code::generic,
                           "tensor of shape " + shapeText(t.shape) + " is too large");
    }
    if (type == DataType::String) {
        t.strings = std::make_shared<std::vector<std::string>>(static_cast<std::size_t>(t.numel()));
    } else if (BufferPool *pool = BufferPool::current()) {
        if (isFloat(type))
            t.floats = pool->floats(static_cast<std::size_t>(n));
        else
            t.ints = pool->ints(static_cast<std::size_t>(n));
    } else if (isFloat(type)) {
        t.floats = std::make_shared_for_overwrite<float[]>(static_cast<std::size_t>(n));
    } else {
        t.ints = std::make_shared_for_overwrite<int32_t[]>(static_cast<std::size_t>(n));
    }
    return t;
}

Tensor Tensor::zeros(DataType type, Shape shape) {
    Tensor t = make(type, std::move(shape));
    const auto n = static_cast<std::size_t>(t.numel());
    if (t.floats)
        std::memset(t.floats.get(), 0, n * sizeof(float));
    if (t.ints)
        std::memset(t.ints.get(), 0, n * sizeof(int32_t));
    return t;
}

Tensor Tensor::scalarFloat(DataType type, float value) {
    Tensor t = make(type, {});
    t.floats[0] = value;
    return t;
}

Tensor Tensor::scalarInt(DataType type, int32_t value) {
    Tensor t = make(type, {});
    t.ints[0] = value;
    return t;
}

double Tensor::at(int64_t index) const {
    if (floats)
        return floats[static_cast<std::size_t>(index)];
    if (ints)
        return ints[static_cast<std::size_t>(index)];
    return 0;
}

Tensor Tensor::asFloat() const {
    if (floats)
        return *this;
    Tensor t = make(DataType::F32, shape);
    const int64_t n = numel();
    for (int64_t k = 0; k < n; ++k)
        t.floats[static_cast<std::size_t>(k)] = ints ? static_cast<float>(ints[k]) : 0.f;
    return t;
}

} // namespace platform::coreml::mil
