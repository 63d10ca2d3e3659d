#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <optional>

namespace DuzezorEduzu::MLModelConfigurationUtils {

// A new configuration with the given compute units and low-precision accumulation allowed.
platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits);

// Application Support/DuzezorEduzu/Models, followed by the repository's folder name when one is
// given (a name with "/" gives nested folders). Creates nothing.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

} // namespace DuzezorEduzu::MLModelConfigurationUtils
