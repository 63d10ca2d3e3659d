#pragma once
#include "platform/dsp/VectorLevel.h"

namespace platform::dsp {

// The widest instructions this process may use, from the environment variable HARKENER_MAX_CPU_ISA,
// read once. "avx2" caps both the runtime's own kernels and oneDNN at AVX2 (and FMA), so the path of
// processors without AVX-512 can be measured and tested on any machine; unset, empty or "avx512"
// leaves both uncapped. Any other value throws std::invalid_argument naming the variable: a typo
// would otherwise measure the uncapped path without a word.
VectorLevel environmentVectorCap();

// Gives oneDNN the same cap. Called before its first use: oneDNN takes a cap only until it has
// generated code.
void applyIsaCapToOneDnn();

} // namespace platform::dsp
