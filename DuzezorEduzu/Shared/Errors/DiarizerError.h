#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the diarizers and of the Core ML helpers they share.
class DiarizerError : public std::runtime_error {
public:
    enum class Case {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    static DiarizerError processingFailed(const std::string &message);
    static DiarizerError notInitialized() { return DiarizerError(Case::notInitialized); }
    static DiarizerError modelDownloadFailed() { return DiarizerError(Case::modelDownloadFailed); }
    static DiarizerError modelCompilationFailed() { return DiarizerError(Case::modelCompilationFailed); }
    static DiarizerError embeddingExtractionFailed() {
        return DiarizerError(Case::embeddingExtractionFailed);
    }
    static DiarizerError invalidAudioData() { return DiarizerError(Case::invalidAudioData); }
    static DiarizerError memoryAllocationFailed() { return DiarizerError(Case::memoryAllocationFailed); }
    static DiarizerError invalidArrayBounds() { return DiarizerError(Case::invalidArrayBounds); }

    // Builds any case; `message` is only used by processingFailed.
    explicit DiarizerError(Case errorCase, std::string message = {});

    Case errorCase() const noexcept { return errorCase_; }
    // The payload of processingFailed; empty for the other cases.
    const std::string &message() const noexcept { return message_; }

    friend bool operator==(const DiarizerError &a, const DiarizerError &b) {
        return a.errorCase_ == b.errorCase_ && a.message_ == b.message_;
    }

    static std::string description(Case errorCase, const std::string &message = {});

private:
    Case errorCase_;
    std::string message_;
};

} // namespace DuzezorEduzu
