#include "HarkenerCore/AtomicFile.h"

#include "platform/sys/RegularFile.h"
#include "platform/sys/ReplacingWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace HarkenerCore::AtomicFile {

namespace {

bool atomicFileWrite(const std::filesystem::path &path, std::string_view contents, bool flushFirst) {
    std::error_code ec;
    std::filesystem::path folder = path.parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    try {
        // A store file is never a pipe or a device: such a target is refused, not written into.
        platform::sys::replaceFileContents(path, contents, {.flushToDisk = flushFirst});
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

bool atomicFileSync(const std::filesystem::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

bool write(const std::filesystem::path &path, std::string_view contents) {
    return atomicFileWrite(path, contents, true);
}

bool writeUnflushed(const std::filesystem::path &path, std::string_view contents) {
    return atomicFileWrite(path, contents, false);
}

bool flush(const std::filesystem::path &path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const bool file = atomicFileSync(path, O_RDONLY);
    return atomicFileSync(folder, O_RDONLY | O_DIRECTORY) && file;
}

std::optional<std::string> read(const std::filesystem::path &path) {
    if (!platform::sys::isRegularFile(path))
        return std::nullopt;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > largestRead)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(buffer).str();
}

} // namespace HarkenerCore::AtomicFile
