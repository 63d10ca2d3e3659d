#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Failures of the LS-EEND diarizer family. The cases have no texts of their own: what() gives
// "LSEENDError." + the case name, then ": " + the message when there is one.
class LSEENDError : public std::runtime_error {
public:
    enum class Case { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(std::string message);
    static LSEENDError inferenceFailed(std::string message);
    static LSEENDError invalidInputSize(std::string message);
    static LSEENDError notInitialized();
    // An initialize() that a cleanup() overtook: notInitialized, with a message saying so.
    static LSEENDError cleanedUpWhileLoading();

    Case errorCase() const { return case_; }
    // The payload; none for a plain notInitialized.
    const std::optional<std::string> &message() const { return message_; }

    static const char *caseName(Case errorCase);

private:
    LSEENDError(Case errorCase, std::optional<std::string> message);

    Case case_;
    std::optional<std::string> message_;
};

} // namespace DuzezorEduzu
