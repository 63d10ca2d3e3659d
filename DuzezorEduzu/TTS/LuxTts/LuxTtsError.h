#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the LuxTTS family. Each case keeps its payload; what() is the case's fixed text.
class LuxTtsError : public std::runtime_error {
public:
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized
    };

    static LuxTtsError downloadFailed(std::string message);
    static LuxTtsError modelFileNotFound(std::string name);
    static LuxTtsError corruptedModel(std::string name, std::string underlying);
    static LuxTtsError tokenizerFailed(std::string message);
    static LuxTtsError invalidPromptAudio(std::string message);
    static LuxTtsError inputTooLong(std::string message);
    static LuxTtsError degenerateDuration(int featuresLength, int tokensCount);
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
    static LuxTtsError notInitialized();
    // An initialize() that a cleanup() overtook.
    static LuxTtsError cleanedUpWhileLoading();

    Case errorCase() const noexcept { return case_; }
    std::string errorDescription() const { return what(); }

    // Payloads; a field the case does not carry is empty (or 0).
    const std::string &message() const noexcept { return message_; }
    const std::string &name() const noexcept { return name_; }
    const std::string &stage() const noexcept { return stage_; }
    const std::string &underlying() const noexcept { return underlying_; }
    int featuresLength() const noexcept { return featuresLength_; }
    int tokensCount() const noexcept { return tokensCount_; }

private:
    LuxTtsError(Case errorCase, std::string description);

    Case case_;
    std::string message_;
    std::string name_;
    std::string stage_;
    std::string underlying_;
    int featuresLength_ = 0;
    int tokensCount_ = 0;
};

} // namespace DuzezorEduzu
