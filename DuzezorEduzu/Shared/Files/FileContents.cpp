#include "DuzezorEduzu/Shared/Files/FileContents.h"

#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "platform/text/UnicodeText.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

std::string readFileContents(const fs::path &path) {
    std::error_code status;
    if (fs::is_directory(path, status))
        throw fs::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::is_a_directory));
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
    const fs::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const fs::path temporary = folder / ("." + target.filename().string() + "." + temporaryName("tmp"));
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        throw fs::filesystem_error("Cannot create file", target,
                                   std::error_code(errno, std::generic_category()));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("Cannot write file", target,
                                   std::error_code(written ? errno : writeErrno, std::generic_category()));
    }
    std::error_code renameError;
    fs::rename(temporary, target, renameError);
    if (renameError) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("Cannot replace file", target, renameError);
    }
}

} // namespace DuzezorEduzu
