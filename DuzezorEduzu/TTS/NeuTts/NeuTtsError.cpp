#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"

#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"

#include <utility>

namespace DuzezorEduzu {

namespace {

template <typename Names> std::string neuTtsJoinedNames(const Names &names) {
    std::string text;
    for (const auto &name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

} // namespace

NeuTtsTokenizerError::NeuTtsTokenizerError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

NeuTtsTokenizerError NeuTtsTokenizerError::malformedTokenizerJson(std::string detail) {
    NeuTtsTokenizerError error(Case::malformedTokenizerJson, "Malformed tokenizer.json: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

NeuTtsPromptError::NeuTtsPromptError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

NeuTtsPromptError NeuTtsPromptError::unknownSpeaker(std::string name) {
    NeuTtsPromptError error(Case::unknownSpeaker, "Unknown speaker '" + name + "'. Available: " +
                                                      neuTtsJoinedNames(NeuTtsConstants::presetSpeakers()));
    error.name_ = std::move(name);
    return error;
}

NeuTtsPromptError NeuTtsPromptError::unknownEmotion(std::string name) {
    NeuTtsPromptError error(Case::unknownEmotion, "Unknown emotion '" + name + "'. Available: " +
                                                      neuTtsJoinedNames(NeuTtsConstants::emotions));
    error.name_ = std::move(name);
    return error;
}

NeuTtsPromptError NeuTtsPromptError::missingSpecialToken(std::string token) {
    NeuTtsPromptError error(Case::missingSpecialToken,
                            "Special token " + token + " missing from tokenizer vocabulary");
    error.name_ = std::move(token);
    return error;
}

NeuTtsPromptError NeuTtsPromptError::promptTooLong(int64_t count, int64_t limit) {
    NeuTtsPromptError error(Case::promptTooLong, "Prompt is " + std::to_string(count) +
                                                     " tokens; prefill window is " + std::to_string(limit) +
                                                     ". Use shorter text.");
    error.count_ = count;
    error.limit_ = limit;
    return error;
}

NeuTtsSynthesisError::NeuTtsSynthesisError(Case errorCase, std::string description)
    : std::runtime_error(std::move(description)), case_(errorCase) {}

NeuTtsSynthesisError NeuTtsSynthesisError::missingOutput(std::string name) {
    NeuTtsSynthesisError error(Case::missingOutput,
                               "Model output '" + name + "' missing or has unexpected type");
    error.name_ = std::move(name);
    return error;
}

NeuTtsSynthesisError NeuTtsSynthesisError::noSpeechGenerated() {
    return NeuTtsSynthesisError(Case::noSpeechGenerated, "The language model produced no speech tokens");
}

} // namespace DuzezorEduzu
