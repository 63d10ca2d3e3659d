#include "DuzezorEduzu/VAD/VadError.h"

namespace DuzezorEduzu {

namespace {

std::string describe(VadError::Case errorCase, const std::string &message) {
    switch (errorCase) {
    case VadError::Case::modelProcessingFailed:
        return "Model processing failed: " + message;
    case VadError::Case::notInitialized:
        return "VAD system not initialized";
    case VadError::Case::modelLoadingFailed:
        return "Failed to load VAD model";
    }
    return "VAD error";
}

} // namespace

VadError::VadError(Case errorCase, std::string message)
    : std::runtime_error(describe(errorCase, message)), errorCase_(errorCase),
      message_(errorCase == Case::modelProcessingFailed ? std::move(message) : std::string()) {}

} // namespace DuzezorEduzu
