#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the StyleTTS2 family. Each case keeps its payload; what() is the case's fixed text.
class StyleTTS2Error : public std::runtime_error {
public:
    enum class Case {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized
    };

    static StyleTTS2Error modelFileNotFound(std::string name);
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    static StyleTTS2Error downloadFailed(std::string message);
    static StyleTTS2Error unsupportedReferenceAudio(std::string message);
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength);
    static StyleTTS2Error noBucketAvailable(int tokenCount);
    static StyleTTS2Error phonemizationFailed(std::string message);
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static StyleTTS2Error notInitialized();
    // An initialize() that a cleanup() overtook.
    static StyleTTS2Error cleanedUpWhileLoading();

    Case errorCase() const noexcept { return case_; }
    std::string errorDescription() const { return what(); }

    // Payloads; a field the case does not carry is empty (or 0).
    const std::string &name() const noexcept { return name_; }
    const std::string &underlying() const noexcept { return underlying_; }
    const std::string &message() const noexcept { return message_; }
    const std::string &stage() const noexcept { return stage_; }
    const std::string &expected() const noexcept { return expected_; }
    const std::string &got() const noexcept { return got_; }
    int tokenCount() const noexcept { return tokenCount_; }
    int maxLength() const noexcept { return maxLength_; }

private:
    StyleTTS2Error(Case errorCase, std::string description);

    Case case_;
    std::string name_;
    std::string underlying_;
    std::string message_;
    std::string stage_;
    std::string expected_;
    std::string got_;
    int tokenCount_ = 0;
    int maxLength_ = 0;
};

} // namespace DuzezorEduzu
