#include "platform/coreml/mil/SlotUses.h"

#include <algorithm>

namespace platform::coreml::mil {

SlotUses slotUses(const ProgramPlan &plan) {
    const auto slots = static_cast<std::size_t>(plan.slotCount);
    SlotUses uses{std::vector<int>(slots, 0), std::vector<int>(slots, -1), std::vector<int>(slots, -1)};
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const PlannedStep &step = plan.steps[i];
        for (const auto &operand : step.operands)
            for (int s : operand.second) {
                ++uses.readers[static_cast<std::size_t>(s)];
                uses.lastReader[static_cast<std::size_t>(s)] = static_cast<int>(i);
            }
        for (int s : step.captures)
            uses.readers[static_cast<std::size_t>(s)] += 2;
        for (int s : step.outputs)
            uses.producer[static_cast<std::size_t>(s)] = static_cast<int>(i);
    }
    for (int s : plan.outputSlots)
        uses.readers[static_cast<std::size_t>(s)] += 2;
    return uses;
}

int singleOperandSlot(const PlannedStep &step, const std::string &name) {
    for (const auto &operand : step.operands)
        if (operand.first == name)
            return operand.second.size() == 1 ? operand.second[0] : -2;
    return -1;
}

const Tensor *constantOperand(const ProgramPlan &plan, const PlannedStep &step, const std::string &name) {
    const int s = singleOperandSlot(step, name);
    return s >= 0 && plan.isConstant[static_cast<std::size_t>(s)]
               ? &plan.constants[static_cast<std::size_t>(s)]
               : nullptr;
}

std::vector<int> slotsReadBy(const std::vector<PlannedStep> &steps, const std::vector<int> &inside) {
    std::vector<int> reads;
    for (const PlannedStep &step : steps)
        for (const auto &operand : step.operands)
            for (int s : operand.second)
                if (std::find(inside.begin(), inside.end(), s) == inside.end())
                    reads.push_back(s);
    return reads;
}

} // namespace platform::coreml::mil
