#include "DuzezorEduzu/TTS/Shared/TTSError.h"

namespace DuzezorEduzu {

namespace {

std::string describeTtsError(TTSError::Case errorCase, const std::string &detail) {
    switch (errorCase) {
    case TTSError::Case::downloadFailed:
        return "Download failed: " + detail;
    case TTSError::Case::corruptedModel:
        return "Model " + detail + " is corrupted";
    case TTSError::Case::modelNotFound:
        return "Model " + detail + " not found";
    case TTSError::Case::processingFailed:
        return "Processing failed: " + detail;
    }
    return "Processing failed: " + detail;
}

} // namespace

TTSError::TTSError(Case errorCase, std::string detail)
    : std::runtime_error(describeTtsError(errorCase, detail)), case_(errorCase), detail_(std::move(detail)) {}

} // namespace DuzezorEduzu
