#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

fs::path callerFolder(const fs::path &folder) {
    if (folder.empty())
        return folder;
    std::error_code error;
    fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder, error);
    if (error)
        absolute = folder;
    fs::path result = absolute.root_path();
    for (const auto &component : absolute.relative_path())
        if (!component.empty() && component != ".")
            result /= component;
    return result;
}

} // namespace DuzezorEduzu
