#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"

#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace DuzezorEduzu::Supertonic3MultiArray {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The product of the shape (1 when empty); none when a dimension is negative or the product overflows.
std::optional<int64_t> supertonic3ShapeProduct(const std::vector<int64_t> &shape) {
    int64_t product = 1;
    for (const int64_t dim : shape) {
        if (dim < 0 || (dim > 0 && product > std::numeric_limits<int64_t>::max() / dim))
            return std::nullopt;
        product *= dim;
    }
    return product;
}

template <typename T>
std::shared_ptr<MLMultiArray> supertonic3FilledArray(std::span<const T> values,
                                                     const std::vector<int64_t> &shape,
                                                     MLMultiArrayDataType dataType, const char *stage) {
    const auto product = supertonic3ShapeProduct(shape);
    if (!product || *product != static_cast<int64_t>(values.size()))
        throw Supertonic3Error::invalidTensorShape(stage,
                                                   (product ? std::to_string(*product) : std::string("?")) +
                                                       " (shape " + Supertonic3Error::listText(shape) + ")",
                                                   std::to_string(values.size()));
    auto array = std::make_shared<MLMultiArray>(shape, dataType, MLMultiArray::Unfilled{});
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

} // namespace

std::shared_ptr<MLMultiArray> makeFloat32(std::span<const float> values, const std::vector<int64_t> &shape) {
    return supertonic3FilledArray(values, shape, MLMultiArrayDataType::Float32, "makeFloat32");
}

std::shared_ptr<MLMultiArray> makeInt32(std::span<const int32_t> values, const std::vector<int64_t> &shape) {
    return supertonic3FilledArray(values, shape, MLMultiArrayDataType::Int32, "makeInt32");
}

std::vector<float> extractFloats(const MLMultiArray &array) {
    return array.toFloatVector();
}

} // namespace DuzezorEduzu::Supertonic3MultiArray
