#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

namespace platform::coreml::mil {

// Replaces every run of elementwise steps, each read only by the next, with one fused step (a
// FusedChain). Values with more than one reader, function outputs and values a nested block reads
// stay values of their own. Does nothing while elementwise fusion is off.
void fuseChains(ProgramPlan &plan);

} // namespace platform::coreml::mil
