#pragma once
#include "tests/support/HostileNumbers.h"

#include <vector>

namespace duzezoreduzu_hostile_tts {

// The rows of the synthesis families' numeric inputs: each tried with the hostile values, passing on a
// refusal naming the input or on a sound result.
std::vector<test_support::hostile::NumberInput> ttsHostileInputs();

} // namespace duzezoreduzu_hostile_tts
