#include "DuzezorEduzu/Shared/ModelIO/CompatPrediction.h"

namespace DuzezorEduzu {

std::shared_ptr<platform::coreml::MLFeatureProvider>
compatPrediction(const platform::coreml::MLModel &model,
                 std::shared_ptr<const platform::coreml::MLFeatureProvider> input,
                 const platform::coreml::MLPredictionOptions &options) {
    return model.predictionAsync(std::move(input), options).get();
}

} // namespace DuzezorEduzu
