#include "DuzezorEduzu/Shared/Download/DestinationLock.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/sys/SiblingName.h"
#include "platform/sys/Sleeper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

struct Held {
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
};

// Locks this process holds, by lock file. Only the owning thread's nested requests are answered
// from here; every other thread goes through flock, which also excludes threads of one process
// (each open() is its own open file description).
std::mutex &registryMutex() {
    static std::mutex instance;
    return instance;
}

std::map<std::string, Held> &registry() {
    static std::map<std::string, Held> instance;
    return instance;
}

bool takeNested(const std::string &key) {
    std::lock_guard lock(registryMutex());
    auto found = registry().find(key);
    if (found == registry().end() || found->second.owner != std::this_thread::get_id())
        return false;
    ++found->second.depth;
    return true;
}

// The locked descriptor still names the file at `path`: the previous holder may have removed it
// between our open() and our flock().
bool isCurrentFile(int fd, const fs::path &path) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

fs::path DestinationLock::lockFile(const fs::path &destination) {
    fs::path file = destination.lexically_normal();
    if (!file.has_filename() && file.has_relative_path())
        file = file.parent_path();
    return platform::sys::siblingPath(file, "", suffix);
}

DestinationLock::DestinationLock(const fs::path &destination, std::stop_token stop) {
    const fs::path file = fs::absolute(lockFile(destination)).lexically_normal();
    key_ = file.string();
    if (takeNested(key_)) {
        held_ = true;
        return;
    }

    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored); // a failure shows in open() below

    // Short polls first: most waits end when a small file has been moved into place.
    auto pause = std::chrono::milliseconds(1);
    int fd = -1;
    for (;;) {
        if (stop.stop_requested()) {
            if (fd >= 0)
                ::close(fd);
            throw CancellationError();
        }
        if (fd < 0) {
            fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // A folder we cannot write to (a read-only model folder) has no writers to keep apart;
            // whatever would change it fails with its own error.
            if (fd < 0)
                return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (isCurrentFile(fd, file))
                break;
            ::close(fd); // removed by the holder we waited for: lock the file that stands there now
            fd = -1;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) { // a file system without locks: as before there were any
            ::close(fd);
            return;
        }
        if (!platform::sys::threadSleeper().sleepFor(pause, stop)) {
            ::close(fd);
            throw CancellationError();
        }
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }

    std::lock_guard lock(registryMutex());
    registry()[key_] = Held{std::this_thread::get_id(), 1, fd};
    held_ = true;
}

DestinationLock::~DestinationLock() {
    if (!held_)
        return;
    int fd = -1;
    {
        std::lock_guard lock(registryMutex());
        auto found = registry().find(key_);
        if (found == registry().end() || --found->second.depth > 0)
            return;
        fd = found->second.fd;
        registry().erase(found);
    }
    // Removed while still locked, so nobody can lock this file after we let go; a waiter that
    // opened it before sees that it is gone and makes a new one.
    ::unlink(key_.c_str());
    ::close(fd);
}

} // namespace DuzezorEduzu
