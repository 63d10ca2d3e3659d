#pragma once
// The runtime's kernels dispatch on the same level as the signal routines below them.
#include "platform/dsp/VectorLevel.h"

namespace platform::coreml {

using dsp::atWidth;
using dsp::cpuVectorLevel;
using dsp::limitVectorLevel;
using dsp::VectorLevel;
using dsp::vectorLevel;

} // namespace platform::coreml
