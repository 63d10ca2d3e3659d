#pragma once
#include "platform/coreml/mil/ProgramPlan.h"

namespace platform::coreml::mil {

// Moves a unary elementwise operation (an activation) into the `linear` or `conv` that is its only
// input's producer and whose result nothing else reads: the product applies it to each block of its
// result as the block is finished (a convolution to each output channel, with its bias), and
// produces the activation's output. Both must declare the same type
// and dimensions. Does nothing while elementwise fusion is off.
void fuseProductEpilogues(ProgramPlan &plan);

} // namespace platform::coreml::mil
