#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// Errors of loading a Parakeet model set; what() is the description.
class AsrModelsError : public std::runtime_error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(std::string fileName, std::filesystem::path location);
    static AsrModelsError downloadFailed(std::string message);
    static AsrModelsError loadingFailed(std::string message);
    static AsrModelsError modelCompilationFailed(std::string message);

    Case errorCase() const { return case_; }
    // The file name of modelNotFound, the message of the other cases.
    const std::string &payload() const { return payload_; }
    // The location of modelNotFound, else empty.
    const std::filesystem::path &location() const { return location_; }
    std::string errorDescription() const { return what(); }

private:
    AsrModelsError(Case errorCase, std::string description, std::string payload,
                   std::filesystem::path location);

    Case case_;
    std::string payload_;
    std::filesystem::path location_;
};

} // namespace DuzezorEduzu
