#include "DuzezorEduzu/Shared/Download/ConcurrentProgress.h"

#include <algorithm>

namespace DuzezorEduzu {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

LiveBytesCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler)
        return nullptr;
    return [self = shared_from_this(), fileIndex](std::int64_t written, std::int64_t) {
        if (self->totalBytes_ <= 0)
            return;
        std::lock_guard lock(self->mutex_);
        self->state_.inFlightBytes[fileIndex] = written;
        self->emitLocked(self->state_, self->state_.completedFiles);
    };
}

int ConcurrentProgress::fileFinished(int fileIndex, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes = addByteCounts(state_.completedBytes, bytes);
    state_.completedFiles += 1;
    emitLocked(state_, state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(Counters &counters, int phaseFiles) {
    std::int64_t bytes = counters.completedBytes;
    for (const auto &[index, written] : counters.inFlightBytes)
        bytes = addByteCounts(bytes, written);
    const double value =
        downloadFraction(phaseFiles, totalFiles_, bytes, totalBytes_) * reporter_.downloadPhaseWeight;
    counters.maxFraction = std::max(counters.maxFraction, value);
    if (reporter_.handler)
        reporter_.handler(
            DownloadProgress{counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
}

} // namespace DuzezorEduzu
