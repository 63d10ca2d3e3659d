#include "platform/coreml/mil/DataType.h"

#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace platform::coreml::mil {

namespace {

struct Entry {
    DataType type;
    const char *name;
    int bits;
    uint32_t blob;
};

constexpr std::array<Entry, 20> kTypes{{
    {DataType::Bool, "bool", 8, 0},    {DataType::String, "string", 0, 0}, {DataType::F16, "fp16", 16, 1},
    {DataType::F32, "fp32", 32, 2},    {DataType::F64, "fp64", 64, 0},     {DataType::BF16, "bf16", 16, 5},
    {DataType::I4, "int4", 4, 8},      {DataType::I8, "int8", 8, 4},       {DataType::I16, "int16", 16, 6},
    {DataType::I32, "int32", 32, 14},  {DataType::I64, "int64", 64, 0},    {DataType::U1, "uint1", 1, 9},
    {DataType::U2, "uint2", 2, 10},    {DataType::U3, "uint3", 3, 12},     {DataType::U4, "uint4", 4, 11},
    {DataType::U6, "uint6", 6, 13},    {DataType::U8, "uint8", 8, 3},      {DataType::U16, "uint16", 16, 7},
    {DataType::U32, "uint32", 32, 15}, {DataType::U64, "uint64", 64, 0},
}};

const Entry &entry(DataType type) {
    for (const auto &e : kTypes)
        if (e.type == type)
            return e;
    return kTypes[0];
}

} // namespace

std::optional<DataType> dataTypeFromName(const std::string &name) {
    for (const auto &e : kTypes)
        if (name == e.name)
            return e.type;
    return std::nullopt;
}

std::string dataTypeName(DataType type) {
    return entry(type).name;
}

bool isFloat(DataType type) {
    return type == DataType::F16 || type == DataType::F32 || type == DataType::F64 || type == DataType::BF16;
}

bool isInteger(DataType type) {
    return !isFloat(type) && type != DataType::Bool && type != DataType::String;
}

int bitWidth(DataType type) {
    return entry(type).bits;
}

bool isSubByte(DataType type) {
    return entry(type).bits > 0 && entry(type).bits < 8;
}

std::optional<DataType> dataTypeFromBlobCode(uint32_t code) {
    for (const auto &e : kTypes)
        if (e.blob == code && code != 0)
            return e.type;
    return std::nullopt;
}

uint32_t blobCode(DataType type) {
    return entry(type).blob;
}

int32_t saturateToInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace platform::coreml::mil
