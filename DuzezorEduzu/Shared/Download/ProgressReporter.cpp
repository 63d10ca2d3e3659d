#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"

#include <algorithm>
#include <limits>

namespace DuzezorEduzu {

std::int64_t addByteCounts(std::int64_t sum, std::int64_t size) {
    const std::int64_t added = std::max<std::int64_t>(size, 0);
    const std::int64_t base = std::max<std::int64_t>(sum, 0);
    return added > std::numeric_limits<std::int64_t>::max() - base ? std::numeric_limits<std::int64_t>::max()
                                                                   : base + added;
}

double downloadFraction(int completedFiles, int totalFiles, std::int64_t bytesDone, std::int64_t totalBytes) {
    double fraction;
    if (totalFiles <= 0)
        fraction = 1.0;
    else if (totalBytes < 1)
        fraction = static_cast<double>(completedFiles) / static_cast<double>(totalFiles);
    else
        fraction = static_cast<double>(bytesDone) / static_cast<double>(totalBytes);
    // Counts below 0 (or done past the total) are no progress to show: the fraction stays in [0, 1].
    return std::clamp(fraction, 0.0, 1.0);
}

LiveBytesCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                      int fileIndex, int totalFiles) const {
    if (!handler)
        return nullptr;
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t written, std::int64_t) {
        if (totalBytes < 1)
            return;
        const std::int64_t done = addByteCounts(baseBytes, written);
        double fraction = 1.0;
        if (totalFiles >= 1)
            fraction = std::min(static_cast<double>(done) / static_cast<double>(totalBytes), 1.0);
        handler(DownloadProgress{fraction * weight, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

} // namespace DuzezorEduzu
