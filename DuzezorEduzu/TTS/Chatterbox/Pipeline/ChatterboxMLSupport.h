#pragma once
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DuzezorEduzu::ChatterboxMLSupport {

// Any half- or single-precision array, whatever its outer strides, as dense row-major floats.
// The innermost stride must be 1. Failures are ChatterboxError::processingFailed.
std::vector<float> floatBuffer(const platform::coreml::MLMultiArray &array);

// Copies the prefill's key and value caches into the decode model's state: layer i of kvK goes to
// "kv_k_<i>", of kvV to "kv_v_<i>", as halves. Every size is checked before anything is written.
void seedState(platform::coreml::MLState &state, const platform::coreml::MLMultiArray &kvK,
               const platform::coreml::MLMultiArray &kvV, int64_t layerCount, int64_t layerElements);

} // namespace DuzezorEduzu::ChatterboxMLSupport
