#pragma once
#include "tests/support/HostileNumbers.h"
#include "tests/support/LocalHub.h"

#include <filesystem>
#include <vector>

namespace duzezoreduzu_hostile_shared {

// The rows of the shared download helpers (through `hub`, files written under `scratch`), the disk-backed
// audio source and its factory, streaming VAD and segmentation (through the model at `sileroModel`) and the
// enhancement stream: one list per header, each input tried with the hostile values.
std::vector<test_support::hostile::NumberInput> sharedHostileInputs(test_support::LocalHub &hub,
                                                                    const std::filesystem::path &scratch,
                                                                    const std::filesystem::path &sileroModel);

} // namespace duzezoreduzu_hostile_shared
