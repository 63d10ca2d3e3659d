#include "HarkenerCore/ModelLocation.h"

#include "platform/sys/UserFolders.h"

namespace HarkenerCore {

std::filesystem::path ModelLocation::defaultDirectory() {
    return platform::sys::applicationSupportDirectory() / "Quorvel-Harkener" / "models" / std::string(folderName);
}

std::filesystem::path ModelLocation::defaultVadFile() {
    return defaultDirectory().parent_path() / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
}

} // namespace HarkenerCore
