#pragma once
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <string>

namespace DuzezorEduzu::nemotron_outputs {

using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;

// The output that replaces `replaced` in the next call, of exactly its shape. Required when `model`
// takes `input`: left out, the old cache would be fed again and the stream would repeat or lose words.
// A model that takes no such input (a cache kept as model state) leaves `replaced` as it is.
ArrayPtr nextCache(const FiniteOutputReader &outputs, const platform::coreml::MLModel &model,
                   const std::string &input, const std::string &output, const ArrayPtr &replaced);

// The encoder's "encoded", [1, D, T] with at least one frame: a full window of mel that gives no frame
// is a broken encoder, whose chunks would all pass as silence. Refused as ASRError::processingFailed
// naming `model` and the output.
ArrayPtr encodedFrames(const FiniteOutputReader &outputs, const std::string &model,
                       OutputValues allowed = OutputValues::finite);

} // namespace DuzezorEduzu::nemotron_outputs
