#pragma once
#include "tests/support/HostileNumbers.h"

#include <vector>

namespace duzezoreduzu_hostile_numbers {

// The rows of the diarizers, the shared audio, download, model and text helpers, enhancement, VAD,
// decision and text normalisation: one list per header, each input tried with the hostile values.
std::vector<test_support::hostile::NumberInput> diarizerSharedInputs();

} // namespace duzezoreduzu_hostile_numbers
