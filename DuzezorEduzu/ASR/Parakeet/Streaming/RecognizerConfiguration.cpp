#include "DuzezorEduzu/ASR/Parakeet/Streaming/RecognizerConfiguration.h"

#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

namespace DuzezorEduzu {

using platform::coreml::MLModelConfiguration;

RecognizerConfiguration::RecognizerConfiguration(std::optional<MLModelConfiguration> configuration)
    : configuration_(configuration ? std::move(*configuration)
                                   : MLModelConfigurationUtils::defaultConfiguration(
                                         platform::coreml::MLComputeUnits::cpuAndNeuralEngine)) {}

MLModelConfiguration RecognizerConfiguration::get() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void RecognizerConfiguration::replace(const std::optional<MLModelConfiguration> &configuration) {
    if (!configuration)
        return;
    std::lock_guard lock(mutex_);
    configuration_ = *configuration;
}

} // namespace DuzezorEduzu
