#pragma once
#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// What the errors of the two-model TTS families (Inflect, Paradee) share: the case, the payloads, and
// the cases whose text differs only by the family's name. `Family` derives from this, names itself in
// `familyName`, and adds its own cases; what() is the case's fixed text.
template <typename Family, typename CaseType> class FamilyBackendError : public std::runtime_error {
public:
    using Case = CaseType;

    static Family downloadFailed(const std::string &message) {
        return withMessage(Case::downloadFailed, family() + " model download failed: " + message, message);
    }
    static Family modelFileNotFound(const std::string &name) {
        return withMessage(Case::modelFileNotFound, family() + " model file not found: " + name, name);
    }
    static Family corruptedModel(const std::string &name, const std::string &underlying) {
        Family error = withMessage(Case::corruptedModel,
                                   family() + " model " + name + " failed to load: " + underlying, name);
        error.underlying_ = underlying;
        return error;
    }
    static Family inputProcessingFailed(const std::string &message) {
        return withMessage(Case::inputProcessingFailed, family() + " input processing failed: " + message,
                           message);
    }
    static Family predictionFailed(const std::string &message) {
        return withMessage(Case::predictionFailed, family() + " CoreML prediction failed: " + message,
                           message);
    }
    static Family notInitialized() {
        return Family(Case::notInitialized,
                      family() + " backend is not initialized; call initialize() first.");
    }
    // An initialize() that a cleanup() overtook.
    static Family cleanedUpWhileLoading() { return Family(Case::notInitialized, cleanedUpWhileLoadingText(family())); }

    Case errorCase() const noexcept { return case_; }
    std::string errorDescription() const { return what(); }

    // Payloads; a field the case does not carry is empty (or 0).
    const std::string &message() const noexcept { return message_; }
    const std::string &underlying() const noexcept { return underlying_; }
    int64_t frames() const noexcept { return frames_; }
    int64_t maxFrames() const noexcept { return maxFrames_; }

protected:
    FamilyBackendError(Case errorCase, std::string description)
        : std::runtime_error(std::move(description)), case_(errorCase) {}

    // Takes the payload by reference: the description is built from it in the same call.
    static Family withMessage(Case errorCase, std::string description, const std::string &message) {
        Family error(errorCase, std::move(description));
        error.message_ = message;
        return error;
    }
    // A predicted length past what the family's models take.
    static Family withFrames(Case errorCase, std::string description, int64_t frames, int64_t maxFrames) {
        Family error(errorCase, std::move(description));
        error.frames_ = frames;
        error.maxFrames_ = maxFrames;
        return error;
    }

private:
    static std::string family() { return std::string(Family::familyName); }

    Case case_;
    std::string message_;
    std::string underlying_;
    int64_t frames_ = 0;
    int64_t maxFrames_ = 0;
};

} // namespace DuzezorEduzu
