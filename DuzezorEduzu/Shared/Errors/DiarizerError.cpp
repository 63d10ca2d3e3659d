#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"

namespace DuzezorEduzu {

DiarizerError DiarizerError::processingFailed(const std::string &message) {
    return DiarizerError(Case::processingFailed, message);
}

DiarizerError::DiarizerError(Case errorCase, std::string message)
    : std::runtime_error(description(errorCase, message)), errorCase_(errorCase),
      message_(errorCase == Case::processingFailed ? std::move(message) : std::string()) {}

std::string DiarizerError::description(Case errorCase, const std::string &message) {
    switch (errorCase) {
    case Case::processingFailed:
        return "Processing failed: " + message;
    case Case::notInitialized:
        return "Diarization system not initialized. Call initialize() first.";
    case Case::modelDownloadFailed:
        return "Failed to download required models.";
    case Case::modelCompilationFailed:
        return "Failed to compile CoreML models.";
    case Case::embeddingExtractionFailed:
        return "Failed to extract speaker embedding from audio.";
    case Case::invalidAudioData:
        return "Invalid audio data provided.";
    case Case::memoryAllocationFailed:
        return "Failed to allocate ANE-aligned memory.";
    case Case::invalidArrayBounds:
        return "Array bounds exceeded for zero-copy view.";
    }
    return "Diarization error.";
}

} // namespace DuzezorEduzu
