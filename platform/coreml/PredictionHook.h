#pragma once
#include <filesystem>
#include <functional>

namespace platform::coreml {

class MLFeatureProvider;
class MLModel;

// Tests and benchmarks only: called with the model and its input before every prediction of any model;
// what it throws fails that prediction. A transient fault cannot be written into a model, whose output
// depends on its inputs alone. An empty function removes the hook.
using PredictionHook = std::function<void(const MLModel &, const MLFeatureProvider &input)>;
void setPredictionHookForTesting(PredictionHook hook);

// Tests only: called with the model folder before every load of any model, on the loading thread; what
// it throws fails that load. It lets a test hold a load where it starts. An empty function removes it.
using LoadHook = std::function<void(const std::filesystem::path &url)>;
void setLoadHookForTesting(LoadHook hook);

} // namespace platform::coreml
