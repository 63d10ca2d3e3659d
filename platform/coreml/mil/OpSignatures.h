#pragma once
#include "platform/coreml/mil/DataType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::coreml::mil {

class OpCheck;

// One named input of an operation as the op set defines it.
struct InputSignature {
    std::string name;
    bool required = true;
    bool constant = false; // must be known at load time
    bool variadic = false; // a tuple of values
    int minOpset = 15;     // the input exists from this opset on
    uint32_t types = 0;    // allowed element types (bit per DataType); 0 = any value
    char group = 0;        // inputs sharing a letter share one element type
    int minRank = -1;      // -1 = no bound
    int maxRank = -1;
};

// Checks that need several inputs at once (shape agreement, axes within rank, ...).
using ShapeRule = void (*)(const OpCheck &check);

struct OpSignature {
    std::string type;
    int minOpset = 15;
    std::vector<InputSignature> inputs;
    ShapeRule rule = nullptr;

    const InputSignature *input(const std::string &name) const;
};

// The signature of an operation type, or null when the type is not a runtime operation.
const OpSignature *findOpSignature(const std::string &type);
const std::vector<OpSignature> &allOpSignatures();

constexpr uint32_t typeBit(DataType type) {
    return 1u << static_cast<unsigned>(type);
}

} // namespace platform::coreml::mil
