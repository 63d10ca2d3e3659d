#pragma once
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/Tensor.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace platform::dsp {
class PackedWeight;
}

namespace platform::coreml::mil {

struct FusedLink;
class ScratchSpace;
using platform::dsp::PackedWeight;

// What a kernel sees of one operation: its bound operands, parameters and declared outputs.
class OpContext {
public:
    OpContext(const Operation &op, int opset) : outputs(op.outputs.size()), op_(op), opset_(opset) {}

    const Operation &op() const { return op_; }
    int opset() const { return opset_; }

    // Operands by argument name (attributes count as operands when no argument has the name).
    std::map<std::string, std::vector<const Tensor *>> operands;
    std::vector<Tensor> outputs;
    // State buffers of the running prediction (indexed by Tensor::stateIndex).
    std::vector<MLMultiArray *> *states = nullptr;
    // A unary operation the kernel applies to its result (see PlannedStep::epilogue), or null.
    const FusedLink *epilogue = nullptr;
    // The product's constant weight, packed at load (see PlannedStep::packedWeight), or null, and
    // the shape of the plain weight it stands for.
    const PackedWeight *packedWeight = nullptr;
    const Shape *packedWeightShape = nullptr;
    // Work buffers of the running prediction (see ScratchSpace); null while folding constants.
    ScratchSpace *scratch = nullptr;
    // Set by a kernel whose float outputs already hold the half-precision values their declared fp16
    // type asks for (rounded while each block was in cache, or copies of fp16 values), so they are
    // not rounded again.
    bool outputsHoldDeclaredHalves = false;

    // The prediction's scratch, or one of this operation's own when it runs outside a prediction.
    ScratchSpace &workspace();

    bool has(const std::string &name) const;
    const Tensor *input(const std::string &name) const;
    const Tensor &require(const std::string &name) const;
    std::vector<const Tensor *> tuple(const std::string &name) const;

    int64_t intParam(const std::string &name, std::optional<int64_t> fallback = std::nullopt) const;
    double floatParam(const std::string &name, std::optional<double> fallback = std::nullopt) const;
    bool boolParam(const std::string &name, std::optional<bool> fallback = std::nullopt) const;
    std::string stringParam(const std::string &name,
                            std::optional<std::string> fallback = std::nullopt) const;
    std::vector<int64_t> intsParam(const std::string &name,
                                   std::optional<std::vector<int64_t>> fallback = std::nullopt) const;

    // Declared element type of output k (F32 when the declaration is not a tensor).
    DataType outputType(std::size_t k = 0) const;
    // Allocates output k with its declared element type.
    Tensor &makeOutput(std::size_t k, Shape shape);
    Tensor &makeOutput(std::size_t k, DataType type, Shape shape);
    // Normalises an axis in [-rank, rank) or fails.
    int64_t axis(int64_t value, int64_t rank) const;

    [[noreturn]] void fail(const std::string &message) const;

private:
    const Operation &op_;
    int opset_;
    std::shared_ptr<ScratchSpace> ownScratch_;
};

using Kernel = std::function<void(OpContext &)>;
using KernelTable = std::unordered_map<std::string, Kernel>;

const KernelTable &kernelTable();

// Registration, one per kernel family.
void registerElementwiseKernels(KernelTable &table);
void registerLinearKernels(KernelTable &table);
void registerShapeKernels(KernelTable &table);
void registerReduceKernels(KernelTable &table);
void registerMiscKernels(KernelTable &table);
void registerPoolKernels(KernelTable &table);
void registerAttentionKernels(KernelTable &table);
void registerListKernels(KernelTable &table);
void registerRearrangeKernels(KernelTable &table);
void registerIndexKernels(KernelTable &table);
void registerChannelKernels(KernelTable &table);
void registerResizeKernels(KernelTable &table);
void registerSparseRandomKernels(KernelTable &table);
void registerDetectionKernels(KernelTable &table);
void registerSamplingKernels(KernelTable &table);
void registerClassifierKernels(KernelTable &table);

// Shared helpers.
// Whether a value of `shape` fits a declaration whose dimensions may be left open (-1).
bool shapeMatchesDeclared(const Shape &shape, const ValueType &declared);
Shape broadcastShapes(const Shape &a, const Shape &b, const OpContext &ctx);
// Row-major strides of a shape.
std::vector<int64_t> contiguousStrides(const Shape &shape);

} // namespace platform::coreml::mil
