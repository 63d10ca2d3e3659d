#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

namespace platform::coreml::mil {

// Packs the constant weight of each `linear` (and the constant right operand of each `matmul` read
// in its stored layout) into the layout the product kernels read fastest, once at load. The packed
// copy replaces the plain one: only weights no other step reads are packed, and their constants
// are dropped from the plan.
void prepackProductWeights(ProgramPlan &plan);

} // namespace platform::coreml::mil
