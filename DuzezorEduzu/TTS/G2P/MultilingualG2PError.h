#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the byte-level grapheme-to-phoneme model; what() is the error's description.
class MultilingualG2PError : public std::runtime_error {
public:
    enum class Case { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    static MultilingualG2PError modelLoadFailed(std::string detail);
    // `detail`: what failed (the runtime's refusal, or the output missing or unusable by name).
    static MultilingualG2PError encoderPredictionFailed(std::string detail = {});
    static MultilingualG2PError decoderPredictionFailed(std::string detail = {});

    Case errorCase() const noexcept { return case_; }
    const std::string &detail() const noexcept { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    MultilingualG2PError(Case errorCase, std::string detail);
    Case case_;
    std::string detail_;
};

} // namespace DuzezorEduzu
