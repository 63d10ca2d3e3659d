#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"

#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"

#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"

namespace DuzezorEduzu {

Supertonic3Error::Supertonic3Error(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

std::string Supertonic3Error::listText(const std::vector<int64_t> &values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string name) {
    Supertonic3Error error(Case::modelFileNotFound, "Supertonic3 model file not found: " + name);
    error.name_ = std::move(name);
    return error;
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string name, std::string underlying) {
    Supertonic3Error error(Case::corruptedModel,
                           "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")");
    error.name_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string message) {
    Supertonic3Error error(Case::downloadFailed, "Supertonic3 download failed: " + message);
    error.message_ = std::move(message);
    return error;
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string language) {
    std::string available;
    for (const auto code : Supertonic3Constants::availableLanguages) {
        if (!available.empty())
            available += ", ";
        available += code;
    }
    Supertonic3Error error(Case::unsupportedLanguage,
                           "Supertonic3 unsupported language '" + language + "'. Available: " + available);
    error.name_ = std::move(language);
    return error;
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    Supertonic3Error error(Case::voiceStyleLoadFailed,
                           "Supertonic3 voice style load failed at " + path + ": " + underlying);
    error.name_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error;
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component,
                                                           std::vector<int64_t> expected,
                                                           std::vector<int64_t> got) {
    Supertonic3Error error(Case::voiceStyleShapeMismatch, "Supertonic3 voice style " + component +
                                                              " shape mismatch: expected " +
                                                              listText(expected) + ", got " + listText(got));
    error.name_ = std::move(component);
    error.expectedDims_ = std::move(expected);
    error.gotDims_ = std::move(got);
    return error;
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string message) {
    Supertonic3Error error(Case::unicodeIndexerLoadFailed,
                           "Supertonic3 unicode_indexer.json load failed: " + message);
    error.message_ = std::move(message);
    return error;
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string message) {
    Supertonic3Error error(Case::configLoadFailed, "Supertonic3 tts.json load failed: " + message);
    error.message_ = std::move(message);
    return error;
}

Supertonic3Error Supertonic3Error::textTooLong(int charCount, int maxLength) {
    Supertonic3Error error(Case::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                                  " chars; max chunk length is " + std::to_string(maxLength) +
                                                  ".");
    error.charCount_ = charCount;
    error.maxLength_ = maxLength;
    return error;
}

Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    Supertonic3Error error(Case::inferenceFailed,
                           "Supertonic3 " + stage + " inference failed: " + underlying);
    error.stage_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected,
                                                      std::string got) {
    Supertonic3Error error(Case::invalidTensorShape, "Supertonic3 " + stage +
                                                         " tensor shape mismatch: expected " + expected +
                                                         ", got " + got);
    error.stage_ = std::move(stage);
    error.expected_ = std::move(expected);
    error.got_ = std::move(got);
    return error;
}

Supertonic3Error Supertonic3Error::cleanedUpWhileLoading() {
    return {Case::notInitialized, cleanedUpWhileLoadingText("Supertonic3 manager")};
}

Supertonic3Error Supertonic3Error::notInitialized() {
    return {Case::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
    return {Case::emptyText, "Supertonic3 received empty text after normalization."};
}

} // namespace DuzezorEduzu
