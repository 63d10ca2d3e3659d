#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <memory>

namespace DuzezorEduzu {

// Runs the model's asynchronous prediction and waits for its output; the model's errors pass
// through unchanged.
std::shared_ptr<platform::coreml::MLFeatureProvider>
compatPrediction(const platform::coreml::MLModel &model,
                 std::shared_ptr<const platform::coreml::MLFeatureProvider> input,
                 const platform::coreml::MLPredictionOptions &options = {});

} // namespace DuzezorEduzu
