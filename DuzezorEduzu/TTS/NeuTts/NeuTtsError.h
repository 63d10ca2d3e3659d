#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

// The three error enumerations of the NeuTTS-2E family. Each keeps its case and payload; what() is
// the case's fixed text.
namespace DuzezorEduzu {

// Failures reading "tokenizer.json" (NeuTtsBpeTokenizer::TokenizerError).
class NeuTtsTokenizerError : public std::runtime_error {
public:
    enum class Case { malformedTokenizerJson };

    static NeuTtsTokenizerError malformedTokenizerJson(std::string detail);

    Case errorCase() const noexcept { return case_; }
    const std::string &detail() const noexcept { return detail_; }

private:
    NeuTtsTokenizerError(Case errorCase, std::string description);

    Case case_;
    std::string detail_;
};

// Failures laying out a prompt (NeuTtsPrompt::PromptError).
class NeuTtsPromptError : public std::runtime_error {
public:
    enum class Case { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

    // The texts list the presets and emotions as they are when the error is made.
    static NeuTtsPromptError unknownSpeaker(std::string name);
    static NeuTtsPromptError unknownEmotion(std::string name);
    static NeuTtsPromptError missingSpecialToken(std::string token);
    static NeuTtsPromptError promptTooLong(int64_t count, int64_t limit);

    Case errorCase() const noexcept { return case_; }
    // The speaker, emotion or token text; empty for promptTooLong.
    const std::string &name() const noexcept { return name_; }
    int64_t count() const noexcept { return count_; }
    int64_t limit() const noexcept { return limit_; }

private:
    NeuTtsPromptError(Case errorCase, std::string description);

    Case case_;
    std::string name_;
    int64_t count_ = 0;
    int64_t limit_ = 0;
};

// Failures of the model pipeline (NeuTtsSynthesizer::SynthesisError).
class NeuTtsSynthesisError : public std::runtime_error {
public:
    enum class Case { missingOutput, noSpeechGenerated };

    static NeuTtsSynthesisError missingOutput(std::string name);
    static NeuTtsSynthesisError noSpeechGenerated();

    Case errorCase() const noexcept { return case_; }
    const std::string &name() const noexcept { return name_; }

private:
    NeuTtsSynthesisError(Case errorCase, std::string description);

    Case case_;
    std::string name_;
};

} // namespace DuzezorEduzu
