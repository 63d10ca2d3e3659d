#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the offline diarizer's stages; each case's text starts with a fixed prefix.
class OfflineDiarizationError : public std::runtime_error {
public:
    enum class Case {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected,
    };

    static OfflineDiarizationError modelNotLoaded(const std::string &message) {
        return OfflineDiarizationError(Case::modelNotLoaded, message);
    }
    static OfflineDiarizationError invalidConfiguration(const std::string &message) {
        return OfflineDiarizationError(Case::invalidConfiguration, message);
    }
    static OfflineDiarizationError invalidBatchSize(const std::string &message) {
        return OfflineDiarizationError(Case::invalidBatchSize, message);
    }
    static OfflineDiarizationError processingFailed(const std::string &message) {
        return OfflineDiarizationError(Case::processingFailed, message);
    }
    static OfflineDiarizationError exportFailed(const std::string &message) {
        return OfflineDiarizationError(Case::exportFailed, message);
    }
    static OfflineDiarizationError noSpeechDetected() {
        return OfflineDiarizationError(Case::noSpeechDetected);
    }

    // `message` is the payload of every case but noSpeechDetected, which has none.
    explicit OfflineDiarizationError(Case errorCase, std::string message = {});

    Case errorCase() const noexcept { return errorCase_; }
    const std::string &message() const noexcept { return message_; }

    static std::string description(Case errorCase, const std::string &message = {});

private:
    Case errorCase_;
    std::string message_;
};

} // namespace DuzezorEduzu
