#include "harkener-speech/DataRootLock.h"

#include "harkener-speech/Log.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace harkener {

namespace fs = std::filesystem;

namespace {

// The names the stores and the history write, each replaced through ".<name>.tmp-<hex>".
constexpr std::array<std::string_view, 5> storeFileNames{"corrections.json", "corrections-meta.json",
                                                         "term-blocks.json", "user-terms.tsv", "entry.json"};

bool isLeftover(const std::string &name) {
    for (const std::string_view file : storeFileNames) {
        const std::string prefix = "." + std::string(file) + ".tmp-";
        if (name.size() != prefix.size() + 16 || !name.starts_with(prefix))
            continue;
        bool hex = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            hex = hex && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'));
        if (hex)
            return true;
    }
    return false;
}

void removeLeftoversIn(const fs::path &folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        if (!isLeftover(name) || !it->is_regular_file(kind) || it->is_symlink(kind))
            continue;
        std::error_code removed;
        if (fs::remove(it->path(), removed))
            log("removed " + it->path().string() + ", left by a write that was cut off");
    }
}

} // namespace

void DataRootLock::removeLeftovers(const fs::path &root) {
    removeLeftoversIn(root);
    std::error_code ec;
    const fs::path history = root / "history";
    if (fs::is_directory(fs::symlink_status(history, ec)))
        for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->is_directory(kind) && !it->is_symlink(kind))
                removeLeftoversIn(it->path());
        }
    const fs::path import = root / ".history-import";
    if (fs::is_directory(fs::symlink_status(import, ec)))
        fs::remove_all(import, ec);
}

std::unique_ptr<DataRootLock> DataRootLock::take(const fs::path &root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw fs::filesystem_error("cannot open the data folder", root,
                                   std::error_code(errno, std::generic_category()));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw DataRootInUse("the data folder " + root.string() +
                                " is in use by another harkener-speech; quit that one first");
        throw fs::filesystem_error("cannot lock the data folder", root,
                                   std::error_code(error, std::generic_category()));
    }
    std::unique_ptr<DataRootLock> lock(new DataRootLock(fd, info.st_dev, info.st_ino));
    // Held by no one else: a temporary file here is no live writer's.
    removeLeftovers(root);
    return lock;
}

DataRootLock::~DataRootLock() {
    ::close(fd_); // drops the lock
}

bool DataRootLock::holds(const fs::path &root) const {
    struct stat info {};
    return ::stat(root.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

} // namespace harkener
