#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"

namespace DuzezorEduzu {

PocketTTSError::PocketTTSError(Case errorCase, std::string message)
    : std::runtime_error(description(errorCase, message)), errorCase_(errorCase),
      message_(std::move(message)) {}

std::string PocketTTSError::description(Case errorCase, const std::string &message) {
    switch (errorCase) {
    case Case::downloadFailed:
        return "Download failed: " + message;
    case Case::corruptedModel:
        return "Model " + message + " is corrupted";
    case Case::modelNotFound:
        return "Model " + message + " not found";
    case Case::processingFailed:
        return "Processing failed: " + message;
    }
    return message;
}

} // namespace DuzezorEduzu
