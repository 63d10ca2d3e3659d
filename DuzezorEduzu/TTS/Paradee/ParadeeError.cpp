#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"

namespace DuzezorEduzu {

ParadeeError::ParadeeError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

ParadeeError ParadeeError::downloadFailed(std::string message) {
    ParadeeError error(Case::downloadFailed, "Paradee model download failed: " + message);
    error.message_ = std::move(message);
    return error;
}

ParadeeError ParadeeError::modelFileNotFound(std::string name) {
    ParadeeError error(Case::modelFileNotFound, "Paradee model file not found: " + name);
    error.message_ = std::move(name);
    return error;
}

ParadeeError ParadeeError::corruptedModel(std::string name, std::string underlying) {
    ParadeeError error(Case::corruptedModel, "Paradee model " + name + " failed to load: " + underlying);
    error.message_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

ParadeeError ParadeeError::unsupportedComputeUnits(std::string units) {
    ParadeeError error(Case::unsupportedComputeUnits,
                       "Paradee does not support compute units " + units +
                           ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    error.message_ = std::move(units);
    return error;
}

ParadeeError ParadeeError::inputProcessingFailed(std::string message) {
    ParadeeError error(Case::inputProcessingFailed, "Paradee input processing failed: " + message);
    error.message_ = std::move(message);
    return error;
}

ParadeeError ParadeeError::durationOverflow(int64_t frames, int64_t maxFrames) {
    ParadeeError error(Case::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                                   " frames exceeds the model limit (" +
                                                   std::to_string(maxFrames) + "); shorten the input.");
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

ParadeeError ParadeeError::predictionFailed(std::string message) {
    ParadeeError error(Case::predictionFailed, "Paradee CoreML prediction failed: " + message);
    error.message_ = std::move(message);
    return error;
}

ParadeeError ParadeeError::notInitialized() {
    return {Case::notInitialized, "Paradee backend is not initialized; call initialize() first."};
}

} // namespace DuzezorEduzu
