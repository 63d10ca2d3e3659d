#pragma once
#include "tests/support/HostileNumbers.h"

#include <vector>

namespace duzezoreduzu_hostile_numbers {

// Rows for the recognisers' public functions that need an instance: tokenizers, streaming managers,
// keyword boosting and the Cohere front end.
std::vector<test_support::hostile::NumberInput> asrInstanceInputs();

} // namespace duzezoreduzu_hostile_numbers
