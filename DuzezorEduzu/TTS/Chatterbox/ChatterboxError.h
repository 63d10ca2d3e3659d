#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of both Chatterbox families. Each case keeps its payload; what() is the case's fixed text.
class ChatterboxError : public std::runtime_error {
public:
    enum class Case {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed
    };

    static ChatterboxError downloadFailed(std::string message);
    static ChatterboxError modelNotFound(std::string message);
    static ChatterboxError malformedAsset(std::string message);
    static ChatterboxError unsupportedLanguage(std::string code);
    static ChatterboxError textTooLong(int tokens, int max);
    static ChatterboxError generationTooLong(int tokens, int max);
    static ChatterboxError processingFailed(std::string message);

    Case errorCase() const noexcept { return case_; }
    std::string errorDescription() const { return what(); }

    // Payloads; a field the case does not carry is empty (or 0). The language code is the message.
    const std::string &message() const noexcept { return message_; }
    int tokens() const noexcept { return tokens_; }
    int max() const noexcept { return max_; }

private:
    ChatterboxError(Case errorCase, std::string description);

    Case case_;
    std::string message_;
    int tokens_ = 0;
    int max_ = 0;
};

} // namespace DuzezorEduzu
