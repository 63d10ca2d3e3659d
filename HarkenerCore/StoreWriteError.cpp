#include "HarkenerCore/StoreWriteError.h"

#include "platform/sys/ReplacingWrite.h"

#include <system_error>

namespace HarkenerCore {

void saveStoreFile(const std::filesystem::path &path, std::string_view contents, bool flushToDisk) {
    namespace fs = std::filesystem;
    std::error_code ignored; // a folder that cannot be made fails the write below, with its reason
    if (const fs::path folder = path.parent_path(); !folder.empty())
        fs::create_directories(folder, ignored);
    try {
        platform::sys::replaceFileContents(path, contents, {.flushToDisk = flushToDisk});
    } catch (const std::system_error &e) {
        throw StoreWriteError(path.string(), e.code().message());
    }
}

} // namespace HarkenerCore
