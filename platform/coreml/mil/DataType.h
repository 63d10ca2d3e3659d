#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::coreml::mil {

// Element types of the program text.
enum class DataType {
    Bool,
    String,
    F16,
    F32,
    F64,
    BF16,
    I4,
    I8,
    I16,
    I32,
    I64,
    U1,
    U2,
    U3,
    U4,
    U6,
    U8,
    U16,
    U32,
    U64,
};

std::optional<DataType> dataTypeFromName(const std::string &name);
std::string dataTypeName(DataType type);
bool isFloat(DataType type);
bool isInteger(DataType type); // bool excluded
// Bits per element in a weight blob or packed payload (0 for bool/string/64-bit types).
int bitWidth(DataType type);
bool isSubByte(DataType type);
// Weight-blob dtype codes.
std::optional<DataType> dataTypeFromBlobCode(uint32_t code);
uint32_t blobCode(DataType type); // 0 when not storable in a blob
// A number as int32: NaN gives 0, out-of-range values saturate, the rest truncate.
int32_t saturateToInt32(double value);

} // namespace platform::coreml::mil
