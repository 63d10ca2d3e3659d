#pragma once
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// Errors of the sliding-window recogniser and its session; what() is the user-facing description. The
// wrapping cases describe themselves with the wrapped error's own description.
class SlidingWindowAsrError : public std::runtime_error {
public:
    enum class Case {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    // modelProcessingFailed for a stream of which `count` windows could not be decoded: says their words
    // are missing and how to go on; wraps what the last one failed with.
    static SlidingWindowAsrError windowsLost(int count, const SlidingWindowAsrError &last);
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Case errorCase() const { return case_; }
    // The wrapped error of the three wrapping cases, else null.
    std::exception_ptr underlying() const { return underlying_; }
    // The case name with its payload, as a debugger shows it: "modelProcessingFailed(...)".
    std::string debugDescription() const;

    static std::string_view caseName(AudioSource source);

private:
    SlidingWindowAsrError(Case errorCase, const std::string &description, std::string payload,
                          std::exception_ptr underlying = nullptr);

    Case case_;
    std::string payload_;
    std::exception_ptr underlying_;
};

} // namespace DuzezorEduzu
