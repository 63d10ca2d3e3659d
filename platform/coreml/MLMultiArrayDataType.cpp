#include "platform/coreml/MLMultiArrayDataType.h"

namespace platform::coreml {

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        return 2;
    case MLMultiArrayDataType::Float64:
        return 8;
    default:
        return 4;
    }
}

bool isFloatingPoint(MLMultiArrayDataType type) {
    return (rawValue(type) >> 16) == 1;
}

std::string dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        return "Float16";
    case MLMultiArrayDataType::Float32:
        return "Float32";
    case MLMultiArrayDataType::Float64:
        return "Double";
    case MLMultiArrayDataType::Int32:
        return "Int32";
    }
    return "Invalid";
}

bool dataTypeFromName(const std::string &name, MLMultiArrayDataType &out) {
    if (name == "Float16") {
        out = MLMultiArrayDataType::Float16;
    } else if (name == "Float32" || name == "Float") {
        out = MLMultiArrayDataType::Float32;
    } else if (name == "Double" || name == "Float64") {
        out = MLMultiArrayDataType::Float64;
    } else if (name == "Int32") {
        out = MLMultiArrayDataType::Int32;
    } else {
        return false;
    }
    return true;
}

bool dataTypeFromRawValue(int32_t raw, MLMultiArrayDataType &out) {
    switch (raw) {
    case 65552:
    case 65568:
    case 65600:
    case 131104:
        out = static_cast<MLMultiArrayDataType>(raw);
        return true;
    default:
        return false;
    }
}

} // namespace platform::coreml
