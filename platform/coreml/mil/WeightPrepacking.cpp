#include "platform/coreml/mil/WeightPrepacking.h"

#include "platform/dsp/PackedWeight.h"
#include "platform/coreml/mil/SlotUses.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace platform::coreml::mil {

namespace {

std::atomic<bool> prepackingEnabled{true};

// An integer parameter of the step: its constant value, the fallback when absent, or nothing when
// it is not a constant.
std::optional<int64_t> constantInt(const ProgramPlan &plan, const PlannedStep &step, const char *name,
                                   int64_t fallback) {
    const int s = singleOperandSlot(step, name);
    if (s == -1)
        return fallback;
    if (s < 0 || !plan.isConstant[static_cast<std::size_t>(s)])
        return std::nullopt;
    const Tensor &t = plan.constants[static_cast<std::size_t>(s)];
    if (t.numel() != 1 || (!t.floats && !t.ints))
        return std::nullopt;
    return static_cast<int64_t>(t.at(0));
}

// A boolean parameter of the step, likewise.
std::optional<bool> constantFlag(const ProgramPlan &plan, const PlannedStep &step, const char *name,
                                 bool fallback) {
    const std::optional<int64_t> value = constantInt(plan, step, name, fallback ? 1 : 0);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

// Output positions per image up to which a convolution's weight is prepared. Below it the plain
// product's repacking of the weight on every call dominates and the prepared one runs about 1.1 to
// 1.4 times faster; over longer inputs the plain product is as fast or faster (bench/conv_weights).
constexpr int64_t kPreparedConvMaxPositions = 64;

// Whether the convolution's declared output has few enough positions per image for a prepared
// weight to pay; an unknown length does not.
bool fewOutputPositions(const PlannedStep &step) {
    if (step.op->outputs.empty())
        return false;
    const std::vector<int64_t> &dims = step.op->outputs.front().type.dims;
    if (dims.size() < 3)
        return false;
    int64_t positions = 1;
    for (std::size_t i = 2; i < dims.size(); ++i) {
        if (dims[i] < 0)
            return false;
        positions *= dims[i];
        if (positions > kPreparedConvMaxPositions)
            return false;
    }
    return true;
}

// A convolution's weight [C_out, C_in / groups, kernel...] as `groups` products of the unfolded
// input [positions, C_in / groups * kernel] by the group's rows read transposed. Null when the
// convolution is depthwise, pointwise (its plain product reads the input in place at full speed,
// which the unfolding a packed product needs would only slow down), runs over many positions (see
// above) or its shape does not fit (the kernel reports that).
std::shared_ptr<const PackedWeight> packConvWeight(const ProgramPlan &plan, const PlannedStep &step,
                                                   const Tensor &w) {
    if (!fewOutputPositions(step))
        return nullptr;
    const std::optional<int64_t> groups = constantInt(plan, step, "groups", 1);
    if (!groups || *groups < 1 || w.shape.size() < 3 || w.shape[0] % *groups != 0)
        return nullptr;
    if (*groups > 1 && w.shape[1] == 1)
        return nullptr;
    if (elementCount(Shape(w.shape.begin() + 2, w.shape.end())) == 1)
        return nullptr;
    const int64_t n = w.shape[0] / *groups, k = w.numel() / std::max<int64_t>(w.shape[0], 1);
    return PackedWeight::packGroups(w.f(), *groups, k, n, true);
}

// Which operand of a product step is a weight that can be packed, and whether it is stored as
// [n, k]; null when the step reads none in a form the packed product serves.
const char *packableOperand(const ProgramPlan &plan, const PlannedStep &step, bool &storedTransposed) {
    if (step.op->type == "linear" || step.op->type == "conv") {
        storedTransposed = true;
        return "weight";
    }
    if (step.op->type != "matmul" || singleOperandSlot(step, "x_perm") != -1 ||
        singleOperandSlot(step, "y_perm") != -1)
        return nullptr;
    const std::optional<bool> tx = constantFlag(plan, step, "transpose_x", false);
    const std::optional<bool> ty = constantFlag(plan, step, "transpose_y", false);
    if (!tx || *tx || !ty)
        return nullptr;
    storedTransposed = *ty;
    return "y";
}

} // namespace

void setProductWeightPrepacking(bool enabled) {
    prepackingEnabled.store(enabled);
}

void prepackProductWeights(ProgramPlan &plan) {
    if (!prepackingEnabled.load())
        return;
    const SlotUses uses = slotUses(plan);
    for (PlannedStep &step : plan.steps) {
        if (!step.kernel || step.packedWeight)
            continue;
        bool storedTransposed = false;
        const char *name = packableOperand(plan, step, storedTransposed);
        if (!name)
            continue;
        const int s = singleOperandSlot(step, name);
        if (s < 0 || !plan.isConstant[static_cast<std::size_t>(s)] ||
            uses.readers[static_cast<std::size_t>(s)] != 1)
            continue;
        Tensor &w = plan.constants[static_cast<std::size_t>(s)];
        const bool conv = step.op->type == "conv";
        if (!w.floats || (!conv && w.shape.size() != 2))
            continue;
        if (conv) {
            step.packedWeight = packConvWeight(plan, step, w);
        } else {
            const int64_t k = storedTransposed ? w.shape[1] : w.shape[0];
            const int64_t n = storedTransposed ? w.shape[0] : w.shape[1];
            step.packedWeight = PackedWeight::pack(w.f(), k, n, storedTransposed);
        }
        if (!step.packedWeight)
            continue;
        step.packedWeightShape = w.shape;
        std::erase_if(step.operands, [&](const auto &operand) { return operand.first == name; });
        // Dropped now, so loading holds at most one weight twice.
        w = Tensor{};
    }
}

} // namespace platform::coreml::mil
