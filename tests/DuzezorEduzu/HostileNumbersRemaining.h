#pragma once
#include "tests/support/HostileNumbers.h"

#include <vector>

namespace duzezoreduzu_hostile_remaining {

// The rows of the inputs whose accepted values each cost a whole synthesis or transcription (NeuTTS's
// sampling values, the Cohere decoder's settings, SenseVoice's query ids): each tried with the hostile
// values, passing on a refusal naming the input or on a sound result. The model sets are written and
// loaded once, on the first row that needs them.
std::vector<test_support::hostile::NumberInput> remainingHostileInputs();

} // namespace duzezoreduzu_hostile_remaining
