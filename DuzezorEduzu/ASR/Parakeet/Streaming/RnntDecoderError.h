#pragma once
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the RNNT streaming decoder that are not the runtime's own prediction errors.
class RnntDecoderError : public std::runtime_error {
public:
    enum class Case {
        missingOutput,    // a prediction did not return the named output as an array
        unexpectedOutput, // the named array has a rank, size or value the decoder cannot read
    };

    static RnntDecoderError missingOutput(const std::string &name);
    static RnntDecoderError unexpectedOutput(const std::string &name, const std::string &detail);

    Case errorCase() const { return case_; }
    const std::string &name() const { return name_; }

private:
    RnntDecoderError(Case errorCase, std::string name, const std::string &description)
        : std::runtime_error(description), case_(errorCase), name_(std::move(name)) {}

    Case case_;
    std::string name_;
};

} // namespace DuzezorEduzu
