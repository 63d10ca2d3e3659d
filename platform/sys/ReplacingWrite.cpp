#include "platform/sys/ReplacingWrite.h"

#include "platform/sys/SecureRandom.h"
#include "platform/sys/SiblingName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::sys {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failWrite(const char *what, const fs::path &path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The file the links lead to; a dangling link leads to the file it names, which the write creates.
fs::path followLinks(const fs::path &path) {
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return at;
        std::error_code error;
        const fs::path next = fs::read_symlink(at, error);
        if (error)
            throw fs::filesystem_error("Cannot follow link", path, error);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    failWrite("Cannot follow link", path, ELOOP);
}

bool writeAll(int fd, std::string_view bytes) {
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void writeInPlace(const fs::path &path, const fs::path &target, std::string_view bytes) {
    // Non-blocking open: a pipe nobody reads is refused at once (ENXIO) instead of waiting for good.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        failWrite("Cannot open file", path, errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const bool written = writeAll(fd, bytes);
    const int error = errno;
    if (::close(fd) != 0 || !written)
        failWrite("Cannot write file", path, written ? errno : error);
}

// A new file beside the target, made with the default mode the process's umask gives.
int createTemporary(const fs::path &target, std::string &name) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (int attempt = 0;; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx",
                      static_cast<unsigned long long>(secureRandomUInt64()));
        // Bounded: a name at the file system's limit is saved too.
        name = folder / siblingName(".", target.filename().string(), std::string(".tmp-") + suffix);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 8)
            return fd;
    }
}

} // namespace

void replaceFileContents(const fs::path &path, std::string_view bytes, const ReplacingWriteOptions &options) {
    // The system reads a path only up to a NUL: the bytes would land under a shorter name.
    if (path.native().find('\0') != std::string::npos)
        failWrite("Cannot create file", path, EINVAL);
    const fs::path target = followLinks(path);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        failWrite("Cannot replace file", path, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A rename would put a regular file where the pipe or device stood.
        if (!options.writeSpecialFilesInPlace)
            throw fs::filesystem_error("Not a regular file", path,
                                       std::make_error_code(std::errc::invalid_argument));
        writeInPlace(path, target, bytes);
        return;
    }
    std::string temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0)
        failWrite("Cannot create file", path, errno);
    bool ok = writeAll(fd, bytes);
    int error = ok ? 0 : errno;
    if (ok && exists) {
        // The owner first: changing it may clear set-id bits the mode then puts back. Only a
        // privileged process may give a file away; files of the service's own user stay its own.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            ok = false;
            error = errno;
        }
    }
    if (ok && options.flushToDisk && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    const char *what = "Cannot write file";
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
        what = "Cannot replace file";
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        failWrite(what, path, error == 0 ? EIO : error);
    }
}

} // namespace platform::sys
