#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"
#include "DuzezorEduzu/Shared/Errors/ErrorDescription.h"

#include <utility>

namespace DuzezorEduzu {

ASRError::ASRError(Case errorCase, std::string description, std::string message, std::filesystem::path url,
                   std::exception_ptr underlying)
    : std::runtime_error(description), case_(errorCase), message_(std::move(message)), url_(std::move(url)),
      underlying_(std::move(underlying)) {}

std::string ASRError::describe(std::exception_ptr error) {
    return describeError(error);
}

ASRError ASRError::processingFailed(std::string message) {
    return ASRError(Case::processingFailed, "ASR processing failed: " + message, message);
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    return ASRError(Case::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    return ASRError(Case::streamingConversionFailed,
                    "Streaming audio conversion failed: " + describe(underlying), {}, {}, underlying);
}

ASRError ASRError::fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying) {
    std::string description = "Failed to access audio file at " + url.string() + ": " + describe(underlying);
    return ASRError(Case::fileAccessFailed, std::move(description), {}, std::move(url), underlying);
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
    return ASRError(Case::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message,
                    message);
}

ASRError ASRError::notInitialized() {
    return ASRError(Case::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::notLoaded(std::string_view recogniser, std::string_view loadCall) {
    return ASRError(Case::notInitialized, std::string(recogniser) +
                                              " has no models loaded (never loaded, or released by "
                                              "cleanup()). Call " +
                                              std::string(loadCall) + " first.");
}

ASRError ASRError::cleanedUpWhileLoading() {
    return ASRError(Case::notInitialized, cleanedUpWhileLoadingText("The recogniser"));
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Case::invalidAudioData,
                    "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(Case::modelLoadFailed, "Failed to load Parakeet CoreML models.");
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Case::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

} // namespace DuzezorEduzu
