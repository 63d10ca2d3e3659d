#include "harkener-speech/StoreWriteError.h"

#include "platform/sys/ReplacingWrite.h"

#include <filesystem>
#include <system_error>

namespace harkener {

void saveStoreFile(const std::string &path, std::string_view contents) {
    namespace fs = std::filesystem;
    std::error_code ignored; // a folder that cannot be made fails the write below, with its reason
    if (const fs::path folder = fs::path(path).parent_path(); !folder.empty())
        fs::create_directories(folder, ignored);
    try {
        platform::sys::replaceFileContents(path, contents);
    } catch (const fs::filesystem_error &e) {
        throw StoreWriteError(path, e.code().message());
    } catch (const std::system_error &e) {
        throw StoreWriteError(path, e.code().message());
    }
}

} // namespace harkener
