#pragma once
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace HarkenerCore {

// Failures of the transcription engine itself; the recogniser's and the converter's pass through.
class HarkenerError : public std::runtime_error {
public:
    enum class Case { modelMissing };

    // "speech model not found in " + the folder's path + ": " + the missing entry + " is missing".
    static HarkenerError modelMissing(const std::filesystem::path &folder, std::string_view missing);

    Case errorCase() const noexcept { return case_; }
    const std::filesystem::path &folder() const noexcept { return folder_; }

private:
    HarkenerError(Case errorCase, const std::string &description, std::filesystem::path folder);

    Case case_;
    std::filesystem::path folder_;
};

} // namespace HarkenerCore
