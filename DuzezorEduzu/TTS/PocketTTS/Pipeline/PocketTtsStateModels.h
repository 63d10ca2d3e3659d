#pragma once
#include <memory>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The two functions of "pocket_state.mlmodelc", each loaded as its own model.
struct PocketTtsStateModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> generate;
};

} // namespace DuzezorEduzu
