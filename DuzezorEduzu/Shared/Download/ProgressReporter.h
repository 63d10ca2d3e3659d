#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"

#include <cstdint>
#include <functional>

namespace DuzezorEduzu {

// Live byte counts of one running file as a callable: (written bytes, expected bytes).
using LiveBytesCallback = std::function<void(std::int64_t written, std::int64_t expected)>;

// Byte counts added up: a size below 0 counts as 0, and a sum past the largest count stays there, so a
// listing that lies about its sizes cannot overflow the progress counts.
std::int64_t addByteCounts(std::int64_t sum, std::int64_t size);

// The fraction of a download done: C of N files, B of T bytes, at most 1.
double downloadFraction(int completedFiles, int totalFiles, std::int64_t bytesDone, std::int64_t totalBytes);

// Turns one file's byte counts into progress reports for a download that fetches files one by one.
struct ProgressReporter {
    DownloadProgressHandler handler;
    double downloadPhaseWeight = 1.0;

    // None without a handler. baseBytes: bytes finished before this file; fileIndex: files finished.
    LiveBytesCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                        int totalFiles) const;
};

} // namespace DuzezorEduzu
