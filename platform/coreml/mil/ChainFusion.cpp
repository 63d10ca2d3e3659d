#include "platform/coreml/mil/ChainFusion.h"

#include "platform/coreml/mil/SlotUses.h"

#include <algorithm>

namespace platform::coreml::mil {

void fuseChains(ProgramPlan &plan) {
    if (!elementwiseFusion())
        return;
    std::vector<PlannedStep> &steps = plan.steps;
    // A value with more than one reader, a function output or a value a nested block reads must stay
    // a value of its own.
    const SlotUses uses = slotUses(plan);
    const std::vector<int> &readers = uses.readers;
    const std::vector<int> &reader = uses.lastReader;
    auto linkFor = [&](const PlannedStep &step, const std::string &chainArg) {
        return fusedLinkFor(*step.op, chainArg,
                            [&](const std::string &name) { return constantOperand(plan, step, name); });
    };

    std::vector<bool> absorbed(steps.size(), false);
    std::vector<std::shared_ptr<FusedChain>> endsChain(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (absorbed[i] || !steps[i].kernel || steps[i].outputs.size() != 1)
            continue;
        const std::vector<std::string> args = fusableArguments(*steps[i].op);
        if (args.empty())
            continue;
        auto fusion = std::make_shared<FusedChain>();
        fusion->head = singleOperandSlot(steps[i], "x");
        auto first = linkFor(steps[i], "x");
        if (fusion->head < 0 || !first)
            continue;
        if (args.size() == 2) {
            const int y = singleOperandSlot(steps[i], "y");
            if (y < 0)
                continue;
            first->side = 0;
            fusion->sides.push_back(y);
        }
        fusion->links.push_back(*first);
        std::vector<std::size_t> members{i};
        for (;;) {
            const int value = steps[members.back()].outputs[0];
            if (readers[static_cast<std::size_t>(value)] != 1)
                break;
            const auto j = static_cast<std::size_t>(reader[static_cast<std::size_t>(value)]);
            if (j <= members.back() || absorbed[j] || !steps[j].kernel || steps[j].outputs.size() != 1)
                break;
            const std::vector<std::string> next = fusableArguments(*steps[j].op);
            if (next.empty())
                break;
            const std::string chainArg = singleOperandSlot(steps[j], "x") == value ? "x" : "y";
            if (singleOperandSlot(steps[j], chainArg) != value)
                break;
            auto link = linkFor(steps[j], chainArg);
            if (!link)
                break;
            if (next.size() == 2) {
                const int other = singleOperandSlot(steps[j], chainArg == "x" ? "y" : "x");
                if (other < 0)
                    break;
                link->side = static_cast<int>(fusion->sides.size());
                fusion->sides.push_back(other);
            }
            fusion->links.push_back(*link);
            fusion->intermediates.push_back(value);
            members.push_back(j);
        }
        for (std::size_t m : members) {
            absorbed[m] = true;
            fusion->steps.push_back(steps[m]);
        }
        endsChain[members.back()] = fusion;
    }

    std::vector<PlannedStep> planned;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (endsChain[i]) {
            const FusedChain &fusion = *endsChain[i];
            PlannedStep step;
            step.op = steps[i].op;
            step.outputs = steps[i].outputs;
            step.operands.emplace_back("reads", slotsReadBy(fusion.steps, fusion.intermediates));
            step.fusion = endsChain[i];
            planned.push_back(std::move(step));
        } else if (!absorbed[i]) {
            planned.push_back(std::move(steps[i]));
        }
    }
    steps = std::move(planned);
}

} // namespace platform::coreml::mil
