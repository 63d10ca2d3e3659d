#include "HarkenerCore/AtomicFile.h"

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
    // The rename would put the file in place of a pipe or a device (a folder refuses it anyway).
    const auto target = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(target) && !std::filesystem::is_regular_file(target))
        return false;
    std::filesystem::path folder = path.parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    std::string pattern = (folder.empty() ? std::filesystem::path(".") : folder) /
                          ("." + path.filename().string() + ".tmp-XXXXXX");
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    const char *p = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // mkstemp creates 0600: keep the mode of the file being replaced, else an ordinary user file's.
    struct stat existing {};
    mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    if (ok)
        ok = ::fchmod(fd, mode) == 0;
    if (ok && flushFirst)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(pattern.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(pattern.c_str());
    return ok;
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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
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
