#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the Nemotron-3 diarizer; what() gives the case's prefix followed directly by the message.
class Nemotron3Error : public std::runtime_error {
public:
    enum class Case { modelLoadFailed, inferenceFailed, invalidState };

    Nemotron3Error(Case errorCase, std::string message);

    Case errorCase() const { return case_; }
    const std::string &message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    Case case_;
    std::string message_;
};

} // namespace DuzezorEduzu
