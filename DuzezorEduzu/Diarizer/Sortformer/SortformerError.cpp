#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"

#include <utility>

namespace DuzezorEduzu {

namespace {

std::string sortformerErrorText(SortformerError::Case errorCase, const std::string &message) {
    using C = SortformerError::Case;
    switch (errorCase) {
    case C::modelLoadFailed:
        return "Failed to load Sortformer model: " + message;
    case C::preprocessorFailed:
        return "Preprocessor failed: " + message;
    case C::inferenceFailed:
        return "Inference failed: " + message;
    case C::invalidState:
        return "Invalid state: " + message;
    case C::configurationError:
        return "Configuration error: " + message;
    case C::insufficientChunkLength:
        return "Insufficient chunk length: " + message;
    case C::insufficientPredsLength:
        return "Insufficient preds length: " + message;
    case C::notInitialized:
        return message.empty() ? "Sortformer diarizer not initialized. Call initialize() first." : message;
    case C::invalidAudioData:
        return message.empty() ? "Invalid audio data provided." : "Invalid audio data provided: " + message;
    }
    return message;
}

} // namespace

SortformerError::SortformerError(Case errorCase, std::string message)
    : std::runtime_error(sortformerErrorText(errorCase, message)), case_(errorCase),
      message_(std::move(message)) {}

} // namespace DuzezorEduzu
