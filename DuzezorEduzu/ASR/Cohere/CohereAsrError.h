#pragma once
#include "platform/sys/NumberCheck.h"

#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the Cohere recogniser; what() is the case's prefix followed by the message.
class CohereAsrError : public std::runtime_error {
public:
    enum class Case { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    CohereAsrError(Case errorCase, const std::string &message);

    Case errorCase() const noexcept { return case_; }
    const std::string &message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    Case case_;
    std::string message_;
};

// The recogniser's number checks: "CoherePipeline: <name> is <value>; it must be ...", refused as
// invalidInput.
platform::sys::NumberCheck cohereNumberCheck();

} // namespace DuzezorEduzu
