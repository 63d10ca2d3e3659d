#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include <utility>

namespace DuzezorEduzu {

namespace {

std::string_view slidingErrorCaseName(SlidingWindowAsrError::Case errorCase) {
    using Case = SlidingWindowAsrError::Case;
    switch (errorCase) {
    case Case::streamAlreadyExists:
        return "streamAlreadyExists";
    case Case::audioBufferProcessingFailed:
        return "audioBufferProcessingFailed";
    case Case::audioConversionFailed:
        return "audioConversionFailed";
    case Case::modelProcessingFailed:
        return "modelProcessingFailed";
    case Case::invalidConfiguration:
        return "invalidConfiguration";
    case Case::modelsNotLoaded:
        return "modelsNotLoaded";
    case Case::bufferOverflow:
        return "bufferOverflow";
    }
    return "unknown";
}

} // namespace

SlidingWindowAsrError::SlidingWindowAsrError(Case errorCase, const std::string &description, std::string payload,
                                             std::exception_ptr underlying)
    : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)),
      underlying_(std::move(underlying)) {}

std::string_view SlidingWindowAsrError::caseName(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    const std::string name(caseName(source));
    return SlidingWindowAsrError(Case::streamAlreadyExists, "A stream already exists for source: " + name, name);
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    const std::string inner = ASRError::describe(underlying);
    return SlidingWindowAsrError(Case::audioBufferProcessingFailed, "Audio buffer processing failed: " + inner,
                                 inner, underlying);
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    const std::string inner = ASRError::describe(underlying);
    return SlidingWindowAsrError(Case::audioConversionFailed, "Audio conversion failed: " + inner, inner,
                                 underlying);
}

SlidingWindowAsrError SlidingWindowAsrError::windowsLost(int count, const SlidingWindowAsrError &last) {
    const std::string inner = ASRError::describe(last.underlying());
    return SlidingWindowAsrError(Case::modelProcessingFailed,
                                 "Model processing failed: " + std::to_string(count) +
                                     " window(s) of this stream could not be decoded, so their words are "
                                     "missing from the text; call reset() to start a new stream. Last error: " +
                                     inner,
                                 inner, last.underlying());
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    const std::string inner = ASRError::describe(underlying);
    return SlidingWindowAsrError(Case::modelProcessingFailed, "Model processing failed: " + inner, inner,
                                 underlying);
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
    return SlidingWindowAsrError(Case::invalidConfiguration, "Invalid configuration: " + message, message);
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return SlidingWindowAsrError(Case::modelsNotLoaded, "ASR models have not been loaded", {});
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return SlidingWindowAsrError(Case::bufferOverflow, "Audio buffer overflow occurred", {});
}

std::string SlidingWindowAsrError::debugDescription() const {
    std::string text(slidingErrorCaseName(case_));
    if (case_ == Case::modelsNotLoaded || case_ == Case::bufferOverflow)
        return text;
    return text + "(" + payload_ + ")";
}

} // namespace DuzezorEduzu
