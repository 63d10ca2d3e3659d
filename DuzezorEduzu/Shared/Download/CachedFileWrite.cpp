#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"

#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "platform/sys/SiblingName.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

fs::path cachedFileTemporary(const fs::path &target) {
    return platform::sys::siblingPath(target, ".", "." + temporaryName("tmp"));
}

void writeNewFile(const fs::path &file, const void *data, std::size_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(code, std::generic_category(), "cannot write " + file.string());
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        throw std::system_error(code, std::generic_category(), "cannot write " + file.string());
    }
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
}

void placeCachedFile(const fs::path &staged, const fs::path &target) {
    // A rename replaces a file, a link or a pipe in one step; a folder it cannot replace.
    std::optional<SetAside> folder;
    std::error_code probe;
    if (fs::is_directory(fs::symlink_status(target, probe)))
        folder.emplace(std::vector<fs::path>{target});
    fs::rename(staged, target);
    if (folder)
        folder->discard();
    else
        SetAside::removeLeftovers(target);
}

void writeCachedFile(const fs::path &target, std::string_view bytes) {
    const fs::path temporary = cachedFileTemporary(target);
    try {
        writeNewFile(temporary, bytes.data(), bytes.size());
        placeCachedFile(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

} // namespace DuzezorEduzu
