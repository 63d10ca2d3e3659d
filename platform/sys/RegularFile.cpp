#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::sys {

namespace {

[[noreturn]] void refuseFile(const std::filesystem::path &path, mode_t mode) {
    if (S_ISDIR(mode))
        throw std::filesystem::filesystem_error("Cannot read file", path,
                                                std::make_error_code(std::errc::is_a_directory));
    throw std::filesystem::filesystem_error("Not a regular file", path,
                                            std::make_error_code(std::errc::invalid_argument));
}

} // namespace

bool isRegularFile(const std::filesystem::path &path) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void requireRegularFile(const std::filesystem::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::filesystem::filesystem_error("Cannot open file", path,
                                                std::error_code(errno, std::generic_category()));
    if (!S_ISREG(info.st_mode))
        refuseFile(path, info.st_mode);
}

int openRegularFile(const std::filesystem::path &path) {
    // Non-blocking, so a pipe opens at once and is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::filesystem::filesystem_error("Cannot open file", path,
                                                std::error_code(errno, std::generic_category()));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::filesystem::filesystem_error("Cannot open file", path,
                                                std::error_code(error, std::generic_category()));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        refuseFile(path, info.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace platform::sys
