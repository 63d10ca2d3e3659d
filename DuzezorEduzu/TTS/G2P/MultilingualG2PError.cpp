#include "DuzezorEduzu/TTS/G2P/MultilingualG2PError.h"

namespace DuzezorEduzu {

namespace {

std::string multilingualG2PErrorText(MultilingualG2PError::Case errorCase, const std::string &detail) {
    switch (errorCase) {
    case MultilingualG2PError::Case::modelLoadFailed:
        return "Failed to load multilingual G2P CoreML model: " + detail;
    case MultilingualG2PError::Case::encoderPredictionFailed:
        return "Multilingual G2P encoder prediction failed.";
    case MultilingualG2PError::Case::decoderPredictionFailed:
        return "Multilingual G2P decoder prediction failed.";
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
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return MultilingualG2PError(Case::encoderPredictionFailed, {});
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return MultilingualG2PError(Case::decoderPredictionFailed, {});
}

} // namespace DuzezorEduzu
