#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of DararORU enhancement; what() is the error's description.
class DararOruError : public std::runtime_error {
public:
    enum class Case { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    static DararOruError modelLoadingFailed(const std::string &text);
    static DararOruError lengthMismatch(std::int64_t mic, std::int64_t reference);
    static DararOruError modelProcessingFailed(const std::string &text);
    static DararOruError notInitialized();

    Case errorCase() const noexcept { return case_; }
    // The text of the two cases that carry one; empty otherwise.
    const std::string &text() const noexcept { return text_; }
    // The two counts of lengthMismatch; zero otherwise.
    std::int64_t mic() const noexcept { return mic_; }
    std::int64_t reference() const noexcept { return reference_; }
    std::string errorDescription() const { return what(); }

private:
    DararOruError(Case errorCase, const std::string &description, std::string text, std::int64_t mic,
                  std::int64_t reference);

    Case case_;
    std::string text_;
    std::int64_t mic_ = 0;
    std::int64_t reference_ = 0;
};

} // namespace DuzezorEduzu
