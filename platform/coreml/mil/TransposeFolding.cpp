#include "platform/coreml/mil/TransposeFolding.h"

#include "platform/coreml/mil/SlotUses.h"

#include <utility>

namespace platform::coreml::mil {

namespace {

// The operand list bound to argument `name`, or null.
std::vector<int> *boundOperand(PlannedStep &step, const std::string &name) {
    for (auto &operand : step.operands)
        if (operand.first == name)
            return &operand.second;
    return nullptr;
}

// Whether the transpose keeps its input's declared element type, so dropping it drops no rounding.
bool sameDeclaredType(const ProgramPlan &plan, const PlannedStep &transpose) {
    const Operation &op = *transpose.op;
    const auto x = op.arguments.find("x");
    if (op.outputs.size() != 1 || x == op.arguments.end() || x->second.isTuple ||
        x->second.items.size() != 1 || !x->second.items[0].isName)
        return false;
    const auto in = plan.valueTypes.find(x->second.items[0].name);
    const auto out = plan.valueTypes.find(op.outputs[0].name);
    return in != plan.valueTypes.end() && out != plan.valueTypes.end() && in->second == out->second;
}

// The input and constant permutation of a transpose that can be folded into a product, or nulls.
std::pair<std::vector<int> *, std::vector<int> *> foldableTranspose(const ProgramPlan &plan,
                                                                    PlannedStep &transpose) {
    if (!transpose.kernel || transpose.op->type != "transpose" || transpose.outputs.size() != 1 ||
        !sameDeclaredType(plan, transpose))
        return {};
    std::vector<int> *input = boundOperand(transpose, "x");
    std::vector<int> *perm = boundOperand(transpose, "perm");
    if (!input || input->size() != 1 || !perm || perm->size() != 1 ||
        !plan.isConstant[static_cast<std::size_t>((*perm)[0])])
        return {};
    return {input, perm};
}

} // namespace

void foldTransposesIntoProducts(ProgramPlan &plan) {
    if (!elementwiseFusion())
        return;
    std::vector<PlannedStep> &steps = plan.steps;
    const SlotUses uses = slotUses(plan);
    const std::vector<int> &readers = uses.readers;
    const std::vector<int> &producer = uses.producer;

    std::vector<bool> dropped(steps.size(), false);
    for (PlannedStep &step : steps) {
        if (!step.kernel || step.op->type != "matmul")
            continue;
        for (const char *name : {"x", "y"}) {
            std::vector<int> *operand = boundOperand(step, name);
            if (!operand || operand->size() != 1)
                continue;
            const auto slot = static_cast<std::size_t>((*operand)[0]);
            const int from = producer[slot];
            if (from < 0 || readers[slot] != 1)
                continue;
            const auto [input, perm] = foldableTranspose(plan, steps[static_cast<std::size_t>(from)]);
            if (!input)
                continue;
            *operand = *input;
            step.operands.emplace_back(std::string(name) + "_perm", *perm);
            dropped[static_cast<std::size_t>(from)] = true;
        }
    }
    // A transpose of a matmul's result: the matmul takes over the transpose's output.
    for (PlannedStep &transpose : steps) {
        if (dropped[static_cast<std::size_t>(&transpose - steps.data())])
            continue;
        const auto [input, perm] = foldableTranspose(plan, transpose);
        if (!input)
            continue;
        const auto slot = static_cast<std::size_t>((*input)[0]);
        const int from = producer[slot];
        if (from < 0 || readers[slot] != 1 || dropped[static_cast<std::size_t>(from)])
            continue;
        PlannedStep &product = steps[static_cast<std::size_t>(from)];
        if (!product.kernel || product.op->type != "matmul" || product.outputs.size() != 1 ||
            product.declares || boundOperand(product, "out_perm"))
            continue;
        product.operands.emplace_back("out_perm", *perm);
        product.outputs = transpose.outputs;
        product.declares = transpose.op;
        dropped[static_cast<std::size_t>(&transpose - steps.data())] = true;
    }
    std::vector<PlannedStep> kept;
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (!dropped[i])
            kept.push_back(std::move(steps[i]));
    steps = std::move(kept);
}

} // namespace platform::coreml::mil
