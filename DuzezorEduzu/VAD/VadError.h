#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the Silero detector; what() is the error's description.
class VadError : public std::runtime_error {
public:
    enum class Case { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(const std::string &message) {
        return VadError(Case::modelProcessingFailed, message);
    }
    static VadError notInitialized() { return VadError(Case::notInitialized); }
    static VadError modelLoadingFailed() { return VadError(Case::modelLoadingFailed); }

    explicit VadError(Case errorCase, std::string message = {});

    Case errorCase() const noexcept { return errorCase_; }
    // The payload of modelProcessingFailed; empty for the other cases.
    const std::string &message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    Case errorCase_;
    std::string message_;
};

} // namespace DuzezorEduzu
