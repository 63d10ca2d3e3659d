#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"

namespace DuzezorEduzu {

OfflineDiarizationError::OfflineDiarizationError(Case errorCase, std::string message)
    : std::runtime_error(description(errorCase, message)), errorCase_(errorCase),
      message_(errorCase == Case::noSpeechDetected ? std::string() : std::move(message)) {}

std::string OfflineDiarizationError::description(Case errorCase, const std::string &message) {
    switch (errorCase) {
    case Case::modelNotLoaded:
        return "Model not loaded: " + message;
    case Case::invalidConfiguration:
        return "Invalid configuration: " + message;
    case Case::invalidBatchSize:
        return "Invalid batch size: " + message;
    case Case::processingFailed:
        return "Processing failed: " + message;
    case Case::exportFailed:
        return "Failed to export data: " + message;
    case Case::noSpeechDetected:
        return "No speech detected in audio";
    }
    return "Offline diarization failed";
}

} // namespace DuzezorEduzu
