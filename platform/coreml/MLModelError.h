#pragma once
#include <stdexcept>
#include <string>

namespace platform::coreml {

// Failures of loading or running a model.
class MLModelError : public std::runtime_error {
public:
    enum class Code {
        generic = 0,
        featureType = 1,
        io = 3,
        parameters = 7,
        predictionCancelled = 11,
    };
    MLModelError(Code code, const std::string &message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// A model that uses an operation or a format this runtime does not implement. Deliberately not an
// MLModelError: the model files are fine, so nothing should treat them as damaged.
class MLUnsupportedModelError : public std::runtime_error {
public:
    explicit MLUnsupportedModelError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace platform::coreml
