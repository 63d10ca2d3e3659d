#pragma once
#include "tests/support/HostileNumbers.h"

#include <vector>

namespace duzezoreduzu_hostile_tts_more {

// The rows of the synthesis front ends' lookups and of the families' managers: each numeric input tried
// with the hostile values, passing on a refusal naming the input or on a sound result.
std::vector<test_support::hostile::NumberInput> ttsMoreHostileInputs();

} // namespace duzezoreduzu_hostile_tts_more
