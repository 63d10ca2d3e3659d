#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// The family-neutral synthesis error; what() is the error's description.
class TTSError : public std::runtime_error {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(std::string detail) {
        return TTSError(Case::downloadFailed, std::move(detail));
    }
    static TTSError corruptedModel(std::string detail) {
        return TTSError(Case::corruptedModel, std::move(detail));
    }
    static TTSError modelNotFound(std::string detail) {
        return TTSError(Case::modelNotFound, std::move(detail));
    }
    static TTSError processingFailed(std::string detail) {
        return TTSError(Case::processingFailed, std::move(detail));
    }

    TTSError(Case errorCase, std::string detail);

    Case errorCase() const noexcept { return case_; }
    const std::string &detail() const noexcept { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    Case case_;
    std::string detail_;
};

} // namespace DuzezorEduzu
