#pragma once
#include <functional>

namespace platform::coreml {

class MLFeatureProvider;
class MLModel;

// Tests and benchmarks only: called with the model and its input before every prediction of any model;
// what it throws fails that prediction. A transient fault cannot be written into a model, whose output depends on its inputs
// alone. An empty function removes the hook.
using PredictionHook = std::function<void(const MLModel &, const MLFeatureProvider &input)>;
void setPredictionHookForTesting(PredictionHook hook);

} // namespace platform::coreml
