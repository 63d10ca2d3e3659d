#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"

namespace DuzezorEduzu {

namespace {

const char *cohereErrorPrefix(CohereAsrError::Case errorCase) {
    switch (errorCase) {
    case CohereAsrError::Case::modelNotFound:
        return "Model not found: ";
    case CohereAsrError::Case::encodingFailed:
        return "Encoding failed: ";
    case CohereAsrError::Case::decodingFailed:
        return "Decoding failed: ";
    case CohereAsrError::Case::invalidInput:
        return "Invalid input: ";
    case CohereAsrError::Case::generationFailed:
        return "Generation failed: ";
    }
    return "";
}

} // namespace

CohereAsrError::CohereAsrError(Case errorCase, const std::string &message)
    : std::runtime_error(cohereErrorPrefix(errorCase) + message), case_(errorCase), message_(message) {}

platform::sys::NumberCheck cohereNumberCheck() {
    return platform::sys::NumberCheck("CoherePipeline", [](const std::string &message) {
        throw CohereAsrError(CohereAsrError::Case::invalidInput, message);
    });
}

} // namespace DuzezorEduzu
