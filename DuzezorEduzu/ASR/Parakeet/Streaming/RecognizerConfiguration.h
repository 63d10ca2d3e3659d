#pragma once
#include "platform/coreml/MLModelConfiguration.h"

#include <mutex>
#include <optional>

namespace DuzezorEduzu {

// The Core ML configuration a recogniser loads its models with. It has a lock of its own, so reading it
// never waits for a load; a load that names a configuration replaces it before loading.
class RecognizerConfiguration {
public:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit RecognizerConfiguration(std::optional<platform::coreml::MLModelConfiguration> configuration);

    platform::coreml::MLModelConfiguration get() const;
    // Keeps the current one when none is given.
    void replace(const std::optional<platform::coreml::MLModelConfiguration> &configuration);

private:
    mutable std::mutex mutex_;
    platform::coreml::MLModelConfiguration configuration_;
};

} // namespace DuzezorEduzu
