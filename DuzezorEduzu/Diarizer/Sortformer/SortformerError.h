#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the Sortformer diarizers; what() gives the case's prefix followed by its text.
class SortformerError : public std::runtime_error {
public:
    enum class Case {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    // invalidAudioData adds `message` when one is given; notInitialized takes it in place of its own text (a load that a
    // cleanup() overtook says so).
    explicit SortformerError(Case errorCase, std::string message = {});

    Case errorCase() const { return case_; }
    const std::string &message() const { return message_; }

private:
    Case case_;
    std::string message_;
};

} // namespace DuzezorEduzu
