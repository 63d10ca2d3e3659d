#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Failures of the Supertonic-3 family. Each case keeps its payload; what() is the case's fixed text.
class Supertonic3Error : public std::runtime_error {
public:
    enum class Case {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText
    };

    static Supertonic3Error modelFileNotFound(std::string name);
    static Supertonic3Error corruptedModel(std::string name, std::string underlying);
    static Supertonic3Error downloadFailed(std::string message);
    static Supertonic3Error unsupportedLanguage(std::string language);
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<int64_t> expected,
                                                    std::vector<int64_t> got);
    static Supertonic3Error unicodeIndexerLoadFailed(std::string message);
    static Supertonic3Error configLoadFailed(std::string message);
    static Supertonic3Error textTooLong(int charCount, int maxLength);
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static Supertonic3Error notInitialized();
    // An initialize() that a cleanup() overtook.
    static Supertonic3Error cleanedUpWhileLoading();
    static Supertonic3Error emptyText();

    // "[1, 50, 256]": how the messages write a list of integers.
    static std::string listText(const std::vector<int64_t> &values);

    Case errorCase() const noexcept { return case_; }
    std::string errorDescription() const { return what(); }

    // Payloads; a field the case does not carry is empty (or 0).
    const std::string &name() const noexcept { return name_; }
    const std::string &underlying() const noexcept { return underlying_; }
    const std::string &message() const noexcept { return message_; }
    const std::string &stage() const noexcept { return stage_; }
    const std::string &expectedText() const noexcept { return expected_; }
    const std::string &gotText() const noexcept { return got_; }
    const std::vector<int64_t> &expectedDims() const noexcept { return expectedDims_; }
    const std::vector<int64_t> &gotDims() const noexcept { return gotDims_; }
    int charCount() const noexcept { return charCount_; }
    int maxLength() const noexcept { return maxLength_; }

private:
    Supertonic3Error(Case errorCase, std::string description);

    Case case_;
    std::string name_;
    std::string underlying_;
    std::string message_;
    std::string stage_;
    std::string expected_;
    std::string got_;
    std::vector<int64_t> expectedDims_;
    std::vector<int64_t> gotDims_;
    int charCount_ = 0;
    int maxLength_ = 0;
};

} // namespace DuzezorEduzu
