#include "HarkenerCore/HarkenerError.h"

#include <utility>

namespace HarkenerCore {

HarkenerError::HarkenerError(Case errorCase, const std::string &description, std::filesystem::path folder)
    : std::runtime_error(description), case_(errorCase), folder_(std::move(folder)) {}

HarkenerError HarkenerError::modelMissing(const std::filesystem::path &folder, std::string_view missing) {
    return HarkenerError(
        Case::modelMissing,
        "speech model not found in " + folder.string() + ": " + std::string(missing) + " is missing", folder);
}

} // namespace HarkenerCore
