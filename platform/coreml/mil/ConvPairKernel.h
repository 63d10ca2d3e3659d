#pragma once
#include "platform/coreml/mil/OpContext.h"

namespace platform::coreml::mil {

// A convolution whose every output channel sums the taps of one input channel (`first`, a
// depthwise convolution or a first layer over one channel), read only by a depthwise convolution
// (`second`), run as one pass band by band: each band of the first's rows is summed and finished
// and the second reads it while it is in cache, so the first's output is never held whole. The
// result has the bits of the two run one after the other.
//
// Returns false having made nothing when the pair does not suit the pass (other shapes, weights
// that are not all finite, a weight packed at load): the caller then runs the two as they are.
// `second`'s x is never read; on success its output 0 holds the result, its halves already rounded
// when declared fp16 (as `outputsHoldDeclaredHalves` says).
bool runConvPair(OpContext &first, OpContext &second);

} // namespace platform::coreml::mil
