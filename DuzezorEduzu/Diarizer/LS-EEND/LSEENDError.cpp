#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"

#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"

#include <utility>

namespace DuzezorEduzu {

namespace {

std::string lseendErrorText(LSEENDError::Case errorCase, const std::optional<std::string> &message) {
    std::string text = std::string("LSEENDError.") + LSEENDError::caseName(errorCase);
    if (message)
        text += ": " + *message;
    return text;
}

} // namespace

const char *LSEENDError::caseName(Case errorCase) {
    switch (errorCase) {
    case Case::initializationFailed:
        return "initializationFailed";
    case Case::inferenceFailed:
        return "inferenceFailed";
    case Case::invalidInputSize:
        return "invalidInputSize";
    case Case::notInitialized:
        return "notInitialized";
    }
    return "unknown";
}

LSEENDError::LSEENDError(Case errorCase, std::optional<std::string> message)
    : std::runtime_error(lseendErrorText(errorCase, message)), case_(errorCase),
      message_(std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(std::string message) {
    return {Case::initializationFailed, std::move(message)};
}

LSEENDError LSEENDError::inferenceFailed(std::string message) {
    return {Case::inferenceFailed, std::move(message)};
}

LSEENDError LSEENDError::invalidInputSize(std::string message) {
    return {Case::invalidInputSize, std::move(message)};
}

LSEENDError LSEENDError::notInitialized() {
    return {Case::notInitialized, std::nullopt};
}

LSEENDError LSEENDError::cleanedUpWhileLoading() {
    return {Case::notInitialized, cleanedUpWhileLoadingText("The LS-EEND diarizer")};
}

} // namespace DuzezorEduzu
