#include "DuzezorEduzu/Shared/Files/FileContents.h"

#include "platform/sys/RegularFile.h"
#include "platform/sys/ReplacingWrite.h"
#include "platform/text/UnicodeText.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

std::string readFileContents(const fs::path &path) {
    platform::sys::requireRegularFile(path);
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw fs::filesystem_error("Cannot open file", path, std::error_code(errno, std::generic_category()));
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad())
        throw fs::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::io_error));
    return std::move(bytes).str();
}

std::string readUtf8FileContents(const fs::path &path) {
    std::string bytes = readFileContents(path);
    if (!platform::text::UnicodeText::isValidUtf8(bytes))
        throw fs::filesystem_error("File is not valid UTF-8 text", path,
                                   std::make_error_code(std::errc::illegal_byte_sequence));
    return bytes;
}

void writeFileReplacing(const fs::path &target, std::string_view bytes) {
    // The caller names the path: a pipe or a device there is what the user wants written to.
    platform::sys::replaceFileContents(target, bytes,
                                       {.flushToDisk = false, .writeSpecialFilesInPlace = true});
}

} // namespace DuzezorEduzu
