#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the Paradee family. Each case keeps its payload; what() is the case's fixed text.
class ParadeeError : public std::runtime_error {
public:
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized
    };

    static ParadeeError downloadFailed(std::string message);
    static ParadeeError modelFileNotFound(std::string name);
    static ParadeeError corruptedModel(std::string name, std::string underlying);
    static ParadeeError unsupportedComputeUnits(std::string units);
    static ParadeeError inputProcessingFailed(std::string message);
    static ParadeeError durationOverflow(int64_t frames, int64_t maxFrames);
    static ParadeeError predictionFailed(std::string message);
    static ParadeeError notInitialized();

    Case errorCase() const noexcept { return case_; }
    std::string errorDescription() const { return what(); }

    // Payloads; a field the case does not carry is empty (or 0).
    const std::string &message() const noexcept { return message_; }
    const std::string &underlying() const noexcept { return underlying_; }
    int64_t frames() const noexcept { return frames_; }
    int64_t maxFrames() const noexcept { return maxFrames_; }

private:
    ParadeeError(Case errorCase, std::string description);

    Case case_;
    std::string message_;
    std::string underlying_;
    int64_t frames_ = 0;
    int64_t maxFrames_ = 0;
};

} // namespace DuzezorEduzu
