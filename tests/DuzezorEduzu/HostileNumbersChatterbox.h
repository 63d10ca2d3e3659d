#pragma once
#include "tests/support/HostileNumbers.h"

#include <string>
#include <vector>

namespace duzezoreduzu_hostile_chatterbox {

// The Chatterbox sampling checks and scales: cheap rows of the main table.
std::vector<test_support::hostile::NumberInput> chatterboxSamplingInputs();

// The two synthesizers' and the two managers' `synthesize` settings: every accepted value is a whole
// synthesis on real-size models, so these rows run in their own test, listed in the not-yet-covered
// file with `chatterboxSynthesisReason` instead of in the main table.
std::vector<test_support::hostile::NumberInput> chatterboxSynthesisInputs();
inline const std::string chatterboxSynthesisReason = "whole syntheses: rows in HostileNumbersChatterboxTest";

} // namespace duzezoreduzu_hostile_chatterbox
