#pragma once
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <exception>
#include <map>
#include <memory>
#include <string>

namespace DuzezorEduzu {

// One prediction on named arrays; any failure of the provider or the model becomes the family's
// predictionFailed with the error's text.
template <typename FamilyError>
std::shared_ptr<platform::coreml::MLFeatureProvider>
predictOrFail(const platform::coreml::MLModel &model,
              const std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> &inputs) {
    try {
        return model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception &error) {
        throw FamilyError::predictionFailed(error.what());
    }
}

} // namespace DuzezorEduzu
