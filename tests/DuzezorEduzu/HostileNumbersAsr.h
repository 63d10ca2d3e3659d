#pragma once
#include "tests/support/HostileNumbers.h"

#include <vector>

namespace duzezoreduzu_hostile_numbers {

// Rows for the numeric parameters of the recognisers' public functions (ASR and Shared/ASR headers).
std::vector<test_support::hostile::NumberInput> asrParameterInputs();

} // namespace duzezoreduzu_hostile_numbers
