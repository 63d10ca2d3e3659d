#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::coreml {

// Raw values follow the model format: high 16 bits = kind (1 float, 2 integer), low bits = width.
enum class MLMultiArrayDataType : int32_t {
    Float16 = 65552,
    Float32 = 65568,
    Float64 = 65600,
    Int32 = 131104,
    // Aliases used by callers that spell the platform names.
    Float = Float32,
    Double = Float64,
};

inline int32_t rawValue(MLMultiArrayDataType type) {
    return static_cast<int32_t>(type);
}

// Bytes of one element: Float16 2, Float64 8, Float32 and Int32 4.
std::size_t elementSize(MLMultiArrayDataType type);

bool isFloatingPoint(MLMultiArrayDataType type);

// The names metadata.json uses: "Float16", "Float32", "Double", "Int32".
std::string dataTypeName(MLMultiArrayDataType type);

// Parses a metadata.json name (also accepts "Float64" and "Float"); false when unknown.
bool dataTypeFromName(const std::string &name, MLMultiArrayDataType &out);

// Validates a raw value; false when it is not one of the known types.
bool dataTypeFromRawValue(int32_t raw, MLMultiArrayDataType &out);

} // namespace platform::coreml
