#pragma once
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace harkener {

// Another live process holds the data folder; the text names the folder.
class DataRootInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One service at a time per dictation data folder: its rules, terms and history are written whole
// by each writer, so a second service beside the first would lose the first one's changes. The
// folder is held with a lock on the folder itself for as long as the service uses it; the system
// drops the lock when the process ends, a kill included.
class DataRootLock {
public:
    // Holds `root` (which must exist). Throws DataRootInUse when another process holds it, and
    // std::filesystem::filesystem_error naming the folder when it cannot be opened or locked. The first
    // holder since the folder was last free removes the temporary files that writes of a killed service left
    // behind (only the names the stores write).
    static std::unique_ptr<DataRootLock> take(const std::filesystem::path &root);
    ~DataRootLock();
    DataRootLock(const DataRootLock &) = delete;
    DataRootLock &operator=(const DataRootLock &) = delete;

    // Whether this lock holds the folder `root` names (another spelling of it too).
    bool holds(const std::filesystem::path &root) const;

    // The temporary files of interrupted writes below `root`: a store file's or a history entry's
    // ".<name>.tmp-<16 hex digits>", and an import cut short.
    static void removeLeftovers(const std::filesystem::path &root);

private:
    DataRootLock(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
    int fd_;
    dev_t device_;
    ino_t inode_;
};

} // namespace harkener
