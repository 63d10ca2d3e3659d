#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"

#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"

#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <algorithm>

namespace DuzezorEduzu {

StyleTTS2Error::StyleTTS2Error(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) {
    StyleTTS2Error error(Case::modelFileNotFound, "StyleTTS2 model file not found: " + name);
    error.name_ = std::move(name);
    return error;
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    StyleTTS2Error error(Case::corruptedModel,
                         "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")");
    error.name_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string message) {
    StyleTTS2Error error(Case::downloadFailed, "StyleTTS2 download failed: " + message);
    error.message_ = std::move(message);
    return error;
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string message) {
    StyleTTS2Error error(Case::unsupportedReferenceAudio,
                         "StyleTTS2 reference audio could not be loaded: " + message);
    error.message_ = std::move(message);
    return error;
}

StyleTTS2Error StyleTTS2Error::textTooLong(int tokenCount, int maxLength) {
    StyleTTS2Error error(Case::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                                " tokens; StyleTTS2 max bucket holds " +
                                                std::to_string(maxLength) + ".");
    error.tokenCount_ = tokenCount;
    error.maxLength_ = maxLength;
    return error;
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(int tokenCount) {
    const auto &buckets = StyleTTS2Constants::bucketTokenSizes;
    const int largest = buckets.empty() ? 0 : *std::max_element(buckets.begin(), buckets.end());
    StyleTTS2Error error(Case::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " +
                                                      std::to_string(tokenCount) + " tokens (max bucket = " +
                                                      std::to_string(largest) + ").");
    error.tokenCount_ = tokenCount;
    return error;
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string message) {
    StyleTTS2Error error(Case::phonemizationFailed, "StyleTTS2 phonemization failed: " + message);
    error.message_ = std::move(message);
    return error;
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    StyleTTS2Error error(Case::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying);
    error.stage_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    StyleTTS2Error error(Case::invalidTensorShape,
                         "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.stage_ = std::move(stage);
    error.expected_ = std::move(expected);
    error.got_ = std::move(got);
    return error;
}

StyleTTS2Error StyleTTS2Error::cleanedUpWhileLoading() {
    return {Case::notInitialized, cleanedUpWhileLoadingText("StyleTTS2 manager")};
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Case::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

} // namespace DuzezorEduzu
