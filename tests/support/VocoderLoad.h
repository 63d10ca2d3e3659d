#pragma once
// Timing runs only: the work of a vocoder's last stages at the sample rate, added to a model whose
// values must stay scripted. Convolutions of `width` channels (kernel 7) run over `samples` ([1, 1, L]);
// their sum times zero is added, so the result equals the input while the cost is that of real layers.
#include "tests/support/ModelFolderBuilder.h"

#include <cstdint>
#include <string>

namespace test_support {

// Returns the name of the [1, 1, L] result; `length` is L (-1 when flexible).
std::string addVocoderLoad(testsupport::ModelFolderBuilder &b, const std::string &samples, int64_t length,
                           int width);

} // namespace test_support
