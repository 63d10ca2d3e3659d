#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

#include "platform/sys/UserFolders.h"

#include <string>

namespace DuzezorEduzu::MLModelConfigurationUtils {

platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = computeUnits;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path directory =
        platform::sys::applicationSupportDirectory() / "DuzezorEduzu" / "Models";
    if (repo)
        directory /= std::filesystem::path(std::string(folderName(*repo)));
    return directory;
}

} // namespace DuzezorEduzu::MLModelConfigurationUtils
