#include "DuzezorEduzu/TTS/Inflect/InflectError.h"

namespace DuzezorEduzu {

InflectError::InflectError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

InflectError InflectError::downloadFailed(std::string message) {
    InflectError error(Case::downloadFailed, "Inflect model download failed: " + message);
    error.message_ = std::move(message);
    return error;
}

InflectError InflectError::modelFileNotFound(std::string name) {
    InflectError error(Case::modelFileNotFound, "Inflect model file not found: " + name);
    error.message_ = std::move(name);
    return error;
}

InflectError InflectError::corruptedModel(std::string name, std::string underlying) {
    InflectError error(Case::corruptedModel, "Inflect model " + name + " failed to load: " + underlying);
    error.message_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

InflectError InflectError::phonemizationFailed(std::string message) {
    InflectError error(Case::phonemizationFailed, "Inflect phonemization failed: " + message);
    error.message_ = std::move(message);
    return error;
}

InflectError InflectError::inputProcessingFailed(std::string message) {
    InflectError error(Case::inputProcessingFailed, "Inflect input processing failed: " + message);
    error.message_ = std::move(message);
    return error;
}

InflectError InflectError::durationOverflow(int64_t frames, int64_t maxFrames) {
    InflectError error(Case::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                   " frames exceeds the largest bucket (" +
                                                   std::to_string(maxFrames) + "); shorten the input chunk.");
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

InflectError InflectError::predictionFailed(std::string message) {
    InflectError error(Case::predictionFailed, "Inflect CoreML prediction failed: " + message);
    error.message_ = std::move(message);
    return error;
}

InflectError InflectError::notInitialized() {
    return {Case::notInitialized, "Inflect backend is not initialized; call initialize() first."};
}

} // namespace DuzezorEduzu
