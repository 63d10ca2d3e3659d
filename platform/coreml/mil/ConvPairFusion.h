#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

namespace platform::coreml::mil {

// Replaces each conv whose constant weight gives every output channel one input channel, read only
// by a depthwise conv over the same channels, with one step that runs the two band by band (a
// ConvPair). Runs after the weights are packed: a step with a packed weight stays. Does nothing
// while elementwise fusion is off.
void fuseConvPairs(ProgramPlan &plan);

} // namespace platform::coreml::mil
