#pragma once
#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace DuzezorEduzu {

// Progress of several files transferring at once. Reports never go backwards and reach the handler
// one at a time (the handler runs under the lock: it must be quick and must not call back here).
class ConcurrentProgress : public std::enable_shared_from_this<ConcurrentProgress> {
public:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

    // None without a handler. Call on a shared_ptr-owned object: the callable keeps it alive.
    LiveBytesCallback liveBytesCallback(int fileIndex);
    // The files finished so far, this one included: the count its progress report carried.
    int fileFinished(int fileIndex, std::int64_t bytes);

    std::int64_t totalBytes() const { return totalBytes_; }
    int totalFiles() const { return totalFiles_; }

private:
    void emitLocked(Counters &counters, int phaseFiles);

    std::mutex mutex_;
    Counters state_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    int totalFiles_;
};

} // namespace DuzezorEduzu
