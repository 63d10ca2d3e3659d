#include "platform/coreml/mil/ProductEpilogue.h"

#include "platform/coreml/mil/SlotUses.h"

namespace platform::coreml::mil {

namespace {

bool sameDeclaration(const Operation &a, const Operation &b) {
    const ValueType &ta = a.outputs[0].type, &tb = b.outputs[0].type;
    return ta.kind == ValueType::Kind::Tensor && tb.kind == ValueType::Kind::Tensor &&
           ta.dataType == tb.dataType && ta.dims == tb.dims;
}

} // namespace

void fuseProductEpilogues(ProgramPlan &plan) {
    if (!elementwiseFusion())
        return;
    std::vector<PlannedStep> &steps = plan.steps;
    const SlotUses uses = slotUses(plan);
    const std::vector<int> &readers = uses.readers;
    const std::vector<int> &producer = uses.producer;

    std::vector<bool> dropped(steps.size(), false);
    for (std::size_t j = 0; j < steps.size(); ++j) {
        PlannedStep &activation = steps[j];
        if (!activation.kernel || activation.outputs.size() != 1 ||
            fusableArguments(*activation.op).size() != 1)
            continue;
        const int x = singleOperandSlot(activation, "x");
        if (x < 0 || readers[static_cast<std::size_t>(x)] != 1)
            continue;
        const int from = producer[static_cast<std::size_t>(x)];
        if (from < 0)
            continue;
        PlannedStep &product = steps[static_cast<std::size_t>(from)];
        if (!product.kernel || (product.op->type != "linear" && product.op->type != "conv") ||
            product.outputs.size() != 1 || product.epilogue || product.op->outputs.size() != 1 ||
            !sameDeclaration(*product.op, *activation.op))
            continue;
        auto link = fusedLinkFor(*activation.op, "x", [&](const std::string &name) {
            return constantOperand(plan, activation, name);
        });
        if (!link)
            continue;
        // The activation's other operands (gelu's mode, clip's bounds) are constants folded into the
        // link; the product now writes the activation's output.
        product.outputs = activation.outputs;
        product.epilogue = std::make_shared<const FusedLink>(*link);
        dropped[j] = true;
    }
    std::vector<PlannedStep> kept;
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (!dropped[i])
            kept.push_back(std::move(steps[i]));
    steps = std::move(kept);
}

} // namespace platform::coreml::mil
