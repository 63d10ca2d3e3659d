#include "HarkenerCore/ModelLocation.h"

#include "platform/sys/UserFolders.h"

#include <system_error>

namespace HarkenerCore {

std::filesystem::path ModelLocation::defaultDirectory() {
    return platform::sys::applicationSupportDirectory() / "Quorvel-Harkener" / "models" /
           std::string(folderName);
}

std::filesystem::path ModelLocation::defaultVadFile() {
    return defaultDirectory().parent_path() / "silero-vad" / std::string(vadFileName);
}

bool ModelLocation::isComplete(const std::filesystem::path &folder) {
    return !firstMissing(folder);
}

std::optional<std::string_view> ModelLocation::firstMissing(const std::filesystem::path &folder) {
    for (const std::string_view name : requiredFiles) {
        std::error_code ec;
        if (!std::filesystem::exists(folder / std::string(name), ec))
            return name;
    }
    return std::nullopt;
}

} // namespace HarkenerCore
