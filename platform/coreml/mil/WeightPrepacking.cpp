#include "platform/coreml/mil/WeightPrepacking.h"

#include "platform/dsp/PackedWeight.h"
#include "platform/coreml/mil/SlotUses.h"

#include <algorithm>
#include <optional>

namespace platform::coreml::mil {

namespace {

// A boolean parameter of the step: its constant value, the fallback when absent, or nothing when it
// is not a constant.
std::optional<bool> constantFlag(const ProgramPlan &plan, const PlannedStep &step, const char *name,
                                 bool fallback) {
    const int s = singleOperandSlot(step, name);
    if (s == -1)
        return fallback;
    if (s < 0 || !plan.isConstant[static_cast<std::size_t>(s)])
        return std::nullopt;
    const Tensor &t = plan.constants[static_cast<std::size_t>(s)];
    if (t.numel() != 1 || (!t.floats && !t.ints))
        return std::nullopt;
    return t.at(0) != 0.0;
}

// Which operand of a product step is a weight that can be packed, and whether it is stored as
// [n, k]; null when the step reads none in a form the packed product serves.
const char *packableOperand(const ProgramPlan &plan, const PlannedStep &step, bool &storedTransposed) {
    if (step.op->type == "linear") {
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

void prepackProductWeights(ProgramPlan &plan) {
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
        if (!w.floats || w.shape.size() != 2)
            continue;
        const int64_t k = storedTransposed ? w.shape[1] : w.shape[0];
        const int64_t n = storedTransposed ? w.shape[0] : w.shape[1];
        step.packedWeight = PackedWeight::pack(w.f(), k, n, storedTransposed);
        if (!step.packedWeight)
            continue;
        std::erase_if(step.operands, [&](const auto &operand) { return operand.first == name; });
        // Dropped now, so loading holds at most one weight twice.
        w = Tensor{};
    }
}

} // namespace platform::coreml::mil
