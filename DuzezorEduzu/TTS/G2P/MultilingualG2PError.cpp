#include "DuzezorEduzu/TTS/G2P/MultilingualG2PError.h"

namespace DuzezorEduzu {

namespace {

std::string multilingualG2PErrorText(MultilingualG2PError::Case errorCase, const std::string &detail) {
    switch (errorCase) {
    case MultilingualG2PError::Case::modelLoadFailed:
        return "Failed to load multilingual G2P CoreML model: " + detail;
    case MultilingualG2PError::Case::encoderPredictionFailed:
        return detail.empty() ? "Multilingual G2P encoder prediction failed."
                              : "Multilingual G2P encoder prediction failed: " + detail;
    case MultilingualG2PError::Case::decoderPredictionFailed:
        return detail.empty() ? "Multilingual G2P decoder prediction failed."
                              : "Multilingual G2P decoder prediction failed: " + detail;
    }
    return "Multilingual G2P decoder prediction failed.";
}

} // namespace

MultilingualG2PError::MultilingualG2PError(Case errorCase, std::string detail)
    : std::runtime_error(multilingualG2PErrorText(errorCase, detail)), case_(errorCase),
      detail_(std::move(detail)) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
    return MultilingualG2PError(Case::modelLoadFailed, std::move(detail));
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed(std::string detail) {
    return MultilingualG2PError(Case::encoderPredictionFailed, std::move(detail));
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed(std::string detail) {
    return MultilingualG2PError(Case::decoderPredictionFailed, std::move(detail));
}

} // namespace DuzezorEduzu
