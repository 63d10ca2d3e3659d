#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

namespace DuzezorEduzu {

// The settable geometry and scoring of a configuration bypass the clamping constructor: every type
// built from one checks it first. Returns `config`; throws SortformerError::configurationError
// naming the first value the diarizer cannot work with.
const SortformerConfig &checkedSortformerConfig(const SortformerConfig &config);

} // namespace DuzezorEduzu
