#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

namespace platform::coreml::mil {

// Packs the constant weight of each `linear` and `conv` (and the constant right operand of each
// `matmul` read in its stored layout) into the layout the product kernels read fastest, once at
// load. The packed copy replaces the plain one: only weights no other step reads are packed, and
// their constants are dropped from the plan. A convolution's weight becomes the right operand of
// its products, one per group (depthwise ones keep their direct loop, pointwise ones their plain
// product).
void prepackProductWeights(ProgramPlan &plan);

// Turns packing off for programs loaded afterwards (on by default), so the plain product path can
// be compared with the packed one.
void setProductWeightPrepacking(bool enabled);

} // namespace platform::coreml::mil
