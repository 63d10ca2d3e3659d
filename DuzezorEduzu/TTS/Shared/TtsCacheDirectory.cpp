#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"

#include "platform/sys/UserFolders.h"

namespace DuzezorEduzu::TtsCacheDirectory {

std::filesystem::path ensure() {
    std::filesystem::path root = platform::sys::homeDirectory() / ".cache" / "duzezoreduzu";
    std::error_code ignored;
    // symlink_status: a dangling link still counts as something being there.
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ignored)))
        std::filesystem::create_directories(root);
    return root;
}

} // namespace DuzezorEduzu::TtsCacheDirectory
