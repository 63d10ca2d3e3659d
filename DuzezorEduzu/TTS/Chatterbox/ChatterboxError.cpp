#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"

#include <cstdio>

namespace DuzezorEduzu {

ChatterboxError::ChatterboxError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

ChatterboxError ChatterboxError::downloadFailed(std::string message) {
    ChatterboxError error(Case::downloadFailed, "Chatterbox download failed: " + message);
    error.message_ = std::move(message);
    return error;
}

ChatterboxError ChatterboxError::modelNotFound(std::string message) {
    ChatterboxError error(Case::modelNotFound, "Chatterbox model not found: " + message);
    error.message_ = std::move(message);
    return error;
}

ChatterboxError ChatterboxError::malformedAsset(std::string message) {
    ChatterboxError error(Case::malformedAsset, "Chatterbox asset is malformed: " + message);
    error.message_ = std::move(message);
    return error;
}

ChatterboxError ChatterboxError::unsupportedLanguage(std::string code) {
    // std::set keeps the codes sorted.
    std::string supported;
    for (const auto &language : ChatterboxConstants::supportedLanguages())
        supported += (supported.empty() ? "" : ", ") + language;
    ChatterboxError error(Case::unsupportedLanguage,
                          "Chatterbox language '" + code +
                              "' is not supported by the multilingual grapheme frontend yet "
                              "(needs language-specific text preprocessing). Supported: " +
                              supported);
    error.message_ = std::move(code);
    return error;
}

ChatterboxError ChatterboxError::textTooLong(int tokens, int max) {
    ChatterboxError error(Case::textTooLong,
                          "Text tokenizes to " + std::to_string(tokens) +
                              " BPE tokens but the usable budget is " + std::to_string(max) +
                              " (the prefill window minus the voice's conditioning); split the text");
    error.tokens_ = tokens;
    error.max_ = max;
    return error;
}

ChatterboxError ChatterboxError::generationTooLong(int tokens, int max) {
    // 25 speech tokens make one second of audio.
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(max) / 25.0);
    ChatterboxError error(Case::generationTooLong,
                          "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
                              std::to_string(max) + " \u2248 " + seconds +
                              " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
                              "or load ChatterboxNanoOutputCapacity.extended (Nano only)");
    error.tokens_ = tokens;
    error.max_ = max;
    return error;
}

ChatterboxError ChatterboxError::processingFailed(std::string message) {
    ChatterboxError error(Case::processingFailed, "Chatterbox synthesis failed: " + message);
    error.message_ = std::move(message);
    return error;
}

} // namespace DuzezorEduzu
