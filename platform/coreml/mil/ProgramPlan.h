#pragma once
#include "platform/coreml/mil/ElementwiseFusion.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/Tensor.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::dsp {
class PackedWeight;
}

namespace platform::coreml::mil {

struct PlannedStep;
struct FusedChain;
struct ConvPair;
using platform::dsp::PackedWeight;

// A nested block of a control-flow operation, planned into the same slot space.
struct PlannedBlock {
    std::vector<int> inputs;
    std::vector<PlannedStep> steps;
    std::vector<int> outputs;
};

// One operation as it runs: its operands and results bound to slots, and the slots whose values
// die once it has run.
struct PlannedStep {
    const Operation *op = nullptr;
    const Kernel *kernel = nullptr; // null for cond / while_loop and fused chains
    std::vector<std::pair<std::string, std::vector<int>>> operands;
    std::vector<int> outputs;
    std::vector<int> release;
    std::vector<PlannedBlock> blocks;
    std::vector<int> captures;                // every slot the nested blocks read
    std::shared_ptr<const FusedChain> fusion; // set for an elementwise chain
    std::shared_ptr<const ConvPair> convPair; // set for two convolutions run band by band
    // A unary operation applied to the product's result while it is in cache (linear only); the
    // step then produces that operation's output.
    std::shared_ptr<const FusedLink> epilogue;
    // The constant weight of a linear, matmul or conv, packed at load; the step then binds no
    // "weight" (linear, conv) or "y" (matmul) operand. `packedWeightShape` is the plain weight's.
    std::shared_ptr<const PackedWeight> packedWeight;
    Shape packedWeightShape;
    // The operation whose outputs declare this step's results when they are not `op`'s own (a
    // matmul writing the transpose of its result declares as that transpose), or null.
    const Operation *declares = nullptr;
    bool headDies = false; // the chain's input is released after it
};

// A chain of elementwise steps (one or more) run as one pass; `steps` are the originals, run one
// by one when the values at hand don't suit the fused form.
struct FusedChain {
    std::vector<FusedLink> links;
    int head = -1;
    std::vector<int> sides;
    std::vector<PlannedStep> steps;
    std::vector<int> intermediates;
};

// A convolution read only by a depthwise one, run as one pass; `steps` are the two, run one by one
// when the values at hand don't suit the pass. `between` is the first's result.
struct ConvPair {
    std::vector<PlannedStep> steps;
    int between = -1;
};

struct PlannedParameter {
    std::string name;
    ValueType type;
    int slot = -1;
    int stateIndex = -1;
    bool read = true; // some operation or output reads it
};

// A function prepared for execution: every value has a slot; constants are folded and held here.
struct ProgramPlan {
    const Function *function = nullptr;
    std::string fileLabel;
    std::vector<PlannedParameter> parameters;
    std::vector<std::string> stateNames;
    std::vector<std::string> outputNames;
    std::vector<int> outputSlots;
    std::map<std::string, DataType> valueTypes; // declared type of every top-level value
    std::vector<PlannedStep> steps;
    std::vector<Tensor> constants;
    std::vector<bool> isConstant;
    int slotCount = 0;
};

} // namespace platform::coreml::mil
