#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DuzezorEduzu::nemotron_metadata {

// A size from metadata.json that a model's own input description refuses is refused at load, naming the
// key, before any array or engine of that size is made: a damaged file could ask for gigabytes that the
// first prediction refuses anyway. An input the model does not declare is left to the prediction.
void requireDeclaredShape(const platform::coreml::MLModel &model, const std::string &input,
                          const std::vector<std::int64_t> &shape, const std::string &key);

// The encoder's "mel" and cache inputs, the LSTM state inputs of each prediction network given, and
// the blank: the last of the "logits" each of them (or a joint given) declares.
void requireModelsTakeGeometry(const Geometry &geometry, const platform::coreml::MLModel &encoder,
                               const std::vector<const platform::coreml::MLModel *> &predictionNetworks,
                               const std::vector<const platform::coreml::MLModel *> &joints = {});

} // namespace DuzezorEduzu::nemotron_metadata
