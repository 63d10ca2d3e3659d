#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"

#include <utility>

namespace DuzezorEduzu {

LuxTtsError::LuxTtsError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
    LuxTtsError error(Case::downloadFailed, "LuxTTS model download failed: " + message);
    error.message_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string name) {
    LuxTtsError error(Case::modelFileNotFound, "LuxTTS model file not found: " + name);
    error.name_ = std::move(name);
    return error;
}

LuxTtsError LuxTtsError::corruptedModel(std::string name, std::string underlying) {
    LuxTtsError error(Case::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying);
    error.name_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
    LuxTtsError error(Case::tokenizerFailed, "LuxTTS tokenizer failure: " + message);
    error.message_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
    LuxTtsError error(Case::invalidPromptAudio, "LuxTTS prompt audio invalid: " + message);
    error.message_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::inputTooLong(std::string message) {
    LuxTtsError error(Case::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + message);
    error.message_ = std::move(message);
    return error;
}

LuxTtsError LuxTtsError::degenerateDuration(int featuresLength, int tokensCount) {
    LuxTtsError error(Case::degenerateDuration,
                      "LuxTTS duration estimate is degenerate: features length " +
                          std::to_string(featuresLength) + " < " + "token count " +
                          std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse " +
                          "every frame onto the pad slot (prompt too short or too many tokens)");
    error.featuresLength_ = featuresLength;
    error.tokensCount_ = tokensCount;
    return error;
}

LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
    LuxTtsError error(Case::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying);
    error.stage_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

LuxTtsError LuxTtsError::cleanedUpWhileLoading() {
    return LuxTtsError(Case::notInitialized, cleanedUpWhileLoadingText("LuxTTS"));
}

LuxTtsError LuxTtsError::notInitialized() {
    return LuxTtsError(Case::notInitialized, "LuxTTS is not initialized. Call initialize() first.");
}

} // namespace DuzezorEduzu
