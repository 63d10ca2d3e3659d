#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

#include <string>
#include <vector>

namespace platform::coreml::mil {

// How the top-level steps of a plan use its slots, as the fusion passes need it. A function output or a
// value a nested block reads counts as two readers, so a pass never folds it away.
struct SlotUses {
    std::vector<int> readers;    // readers per slot
    std::vector<int> producer;   // the step writing each slot, -1 for none
    std::vector<int> lastReader; // the last step reading each slot, -1 for none
};

SlotUses slotUses(const ProgramPlan &plan);

// The slot bound to argument `name`: -1 when absent, -2 when it holds several values.
int singleOperandSlot(const PlannedStep &step, const std::string &name);

// The load-time constant bound to argument `name`, or null.
const Tensor *constantOperand(const ProgramPlan &plan, const PlannedStep &step, const std::string &name);

// Every slot the steps read but `inside` (values they pass among themselves): what a step standing
// for them all binds, so liveness keeps those values until it has run.
std::vector<int> slotsReadBy(const std::vector<PlannedStep> &steps, const std::vector<int> &inside);

} // namespace platform::coreml::mil
