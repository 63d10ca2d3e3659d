#include "platform/coreml/mil/ConvPairFusion.h"

#include "platform/coreml/mil/SlotUses.h"

namespace platform::coreml::mil {

namespace {

bool plainConv(const PlannedStep &step) {
    return step.kernel && step.op->type == "conv" && !step.packedWeight && step.outputs.size() == 1 &&
           step.op->outputs.size() == 1;
}

// Output channels of a conv whose constant weight [C_out, 1, kernel...] reads one input channel
// per output channel, or 0.
int64_t channelsOfOneInputEach(const ProgramPlan &plan, const PlannedStep &step) {
    const Tensor *w = constantOperand(plan, step, "weight");
    return w && w->shape.size() >= 3 && w->shape[1] == 1 ? w->shape[0] : 0;
}

} // namespace

void fuseConvPairs(ProgramPlan &plan) {
    if (!elementwiseFusion())
        return;
    std::vector<PlannedStep> &steps = plan.steps;
    const SlotUses uses = slotUses(plan);
    std::vector<bool> absorbed(steps.size(), false);
    std::vector<std::shared_ptr<ConvPair>> endsPair(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (absorbed[i] || endsPair[i] || !plainConv(steps[i]))
            continue;
        const int between = steps[i].outputs[0];
        const int64_t channels = channelsOfOneInputEach(plan, steps[i]);
        if (channels == 0 || uses.readers[static_cast<std::size_t>(between)] != 1)
            continue;
        const auto j = static_cast<std::size_t>(uses.lastReader[static_cast<std::size_t>(between)]);
        if (j <= i || absorbed[j] || endsPair[j] || !plainConv(steps[j]) ||
            singleOperandSlot(steps[j], "x") != between || channelsOfOneInputEach(plan, steps[j]) != channels)
            continue;
        const Tensor *groups = constantOperand(plan, steps[j], "groups");
        if (!groups || groups->numel() != 1 || groups->at(0) != static_cast<double>(channels))
            continue;
        auto pair = std::make_shared<ConvPair>();
        pair->steps = {steps[i], steps[j]};
        pair->between = between;
        absorbed[i] = true;
        endsPair[j] = std::move(pair);
    }

    std::vector<PlannedStep> planned;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (endsPair[i]) {
            const ConvPair &pair = *endsPair[i];
            PlannedStep step;
            step.op = steps[i].op;
            step.outputs = steps[i].outputs;
            step.operands.emplace_back("reads", slotsReadBy(pair.steps, {pair.between}));
            step.convPair = endsPair[i];
            planned.push_back(std::move(step));
        } else if (!absorbed[i]) {
            planned.push_back(std::move(steps[i]));
        }
    }
    steps = std::move(planned);
}

} // namespace platform::coreml::mil
