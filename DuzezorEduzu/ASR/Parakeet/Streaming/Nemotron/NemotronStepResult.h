#pragma once
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string>

namespace DuzezorEduzu::nemotron_outputs {

// A decode step's choice, "logits" (a score for every token and the blank) or "token_id" (the chosen
// id), read at the shape `model` declares for it (its flexible dimensions free) and holding exactly
// `count` values: with more, an id no token has could be chosen; with fewer, the last tokens or the blank
// would never be. Refused as ASRError::processingFailed naming `modelName` and the output.
std::shared_ptr<platform::coreml::MLMultiArray>
stepResult(const FiniteOutputReader &outputs, const platform::coreml::MLModel &model, const std::string &modelName,
           const std::string &output, std::int64_t count, OutputValues allowed);

} // namespace DuzezorEduzu::nemotron_outputs
