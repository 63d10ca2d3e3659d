#pragma once
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <cstdint>
#include <string>
#include <vector>

// Reading the NeuTTS-2E models' output arrays and handing the prefill caches to the decode state.
// Failures are NeuTtsSynthesisError::missingOutput.
namespace DuzezorEduzu::NeuTtsArrays {

// The values an array can give when its data are taken as one contiguous run: its count, or fewer
// when its memory is shorter than that (broadcast strides).
int64_t contiguousValues(const platform::coreml::MLMultiArray &array);

// missingOutput(name) unless the array gives at least `needed` values.
void requireValues(const platform::coreml::MLMultiArray &array, int64_t needed, const std::string &name);

// All `count` values as 32-bit floats, taken as contiguous; half and single precision only, anything
// else is missingOutput("unexpected dataType <code>").
std::vector<float> floatBuffer(const platform::coreml::MLMultiArray &array);

// Block i of kvK (layerElements(context) values from i times that) goes to state "kv_k_<i>" as halves,
// of kvV to "kv_v_<i>", for all layerCount layers. Every size and type is checked before anything is
// written; a state buffer without storage is skipped.
void seedState(platform::coreml::MLState &state, const platform::coreml::MLMultiArray &kvK,
               const platform::coreml::MLMultiArray &kvV, int64_t context);

} // namespace DuzezorEduzu::NeuTtsArrays
