#pragma once
#include <filesystem>
#include <stdexcept>

namespace HarkenerCore {

// Failures of the transcription engine itself; the recogniser's and the converter's pass through.
class HarkenerError : public std::runtime_error {
public:
    enum class Case { modelMissing };

    // "speech model not found in " + the folder's path.
    static HarkenerError modelMissing(const std::filesystem::path &folder);

    Case errorCase() const noexcept { return case_; }
    const std::filesystem::path &folder() const noexcept { return folder_; }

private:
    HarkenerError(Case errorCase, const std::string &description, std::filesystem::path folder);

    Case case_;
    std::filesystem::path folder_;
};

} // namespace HarkenerCore
