#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.h"

#include <utility>

namespace DuzezorEduzu {

AsrModelsError::AsrModelsError(Case errorCase, std::string description, std::string payload,
                               std::filesystem::path location)
    : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)),
      location_(std::move(location)) {}

AsrModelsError AsrModelsError::modelNotFound(std::string fileName, std::filesystem::path location) {
    std::string description = "ASR model '" + fileName + "' not found at: " + location.string();
    return AsrModelsError(Case::modelNotFound, std::move(description), std::move(fileName),
                          std::move(location));
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
    std::string description = "Failed to download ASR models: " + message;
    return AsrModelsError(Case::downloadFailed, std::move(description), std::move(message), {});
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
    std::string description = "Failed to load ASR models: " + message;
    return AsrModelsError(Case::loadingFailed, std::move(description), std::move(message), {});
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    std::string description =
        "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
    return AsrModelsError(Case::modelCompilationFailed, std::move(description), std::move(message), {});
}

} // namespace DuzezorEduzu
