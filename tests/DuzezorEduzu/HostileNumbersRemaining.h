#pragma once
#include "tests/support/HostileNumbers.h"

#include <string>
#include <vector>

namespace duzezoreduzu_hostile_remaining {

// The rows of the inputs whose accepted values each cost a whole transcription (the Cohere decoder's
// settings, SenseVoice's query ids): each tried with the hostile values, passing on a refusal naming the
// input or on a sound result. The model sets are written and loaded once, on the first row that needs them.
std::vector<test_support::hostile::NumberInput> remainingHostileInputs();
// NeuTTS's sampling values, whose accepted values each cost a real-size request: their own test, listed in
// the not-yet-covered file with `neuTtsSynthesisReason` instead of in the main table.
std::vector<test_support::hostile::NumberInput> remainingNeuTtsSynthesisInputs();
inline const std::string neuTtsSynthesisReason = "whole requests: rows in HostileNumbersNeuTtsTest";

} // namespace duzezoreduzu_hostile_remaining
