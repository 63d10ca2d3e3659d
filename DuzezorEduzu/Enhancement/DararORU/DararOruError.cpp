#include "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"

#include <utility>

namespace DuzezorEduzu {

DararOruError::DararOruError(Case errorCase, const std::string &description, std::string text,
                             std::int64_t mic, std::int64_t reference)
    : std::runtime_error(description), case_(errorCase), text_(std::move(text)), mic_(mic),
      reference_(reference) {}

DararOruError DararOruError::modelLoadingFailed(const std::string &text) {
    return DararOruError(Case::modelLoadingFailed, "Failed to load DararORU model: " + text, text, 0, 0);
}

DararOruError DararOruError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
    return DararOruError(Case::lengthMismatch,
                         "DararORU mic (" + std::to_string(mic) + ") and reference (" +
                             std::to_string(reference) + ") sample counts differ",
                         {}, mic, reference);
}

DararOruError DararOruError::modelProcessingFailed(const std::string &text) {
    return DararOruError(Case::modelProcessingFailed, "DararORU processing failed: " + text, text, 0, 0);
}

DararOruError DararOruError::notInitialized() {
    return DararOruError(Case::notInitialized, "DararORU not initialized", {}, 0, 0);
}

} // namespace DuzezorEduzu
