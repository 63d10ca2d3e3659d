#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the PocketTTS family; every case carries one message.
class PocketTTSError : public std::runtime_error {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    PocketTTSError(Case errorCase, std::string message);

    static PocketTTSError downloadFailed(std::string message) {
        return {Case::downloadFailed, std::move(message)};
    }
    static PocketTTSError corruptedModel(std::string message) {
        return {Case::corruptedModel, std::move(message)};
    }
    static PocketTTSError modelNotFound(std::string message) {
        return {Case::modelNotFound, std::move(message)};
    }
    static PocketTTSError processingFailed(std::string message) {
        return {Case::processingFailed, std::move(message)};
    }

    Case errorCase() const noexcept { return errorCase_; }
    const std::string &message() const noexcept { return message_; }

    static std::string description(Case errorCase, const std::string &message);

    friend bool operator==(const PocketTTSError &a, const PocketTTSError &b) {
        return a.errorCase_ == b.errorCase_ && a.message_ == b.message_;
    }

private:
    Case errorCase_;
    std::string message_;
};

} // namespace DuzezorEduzu
