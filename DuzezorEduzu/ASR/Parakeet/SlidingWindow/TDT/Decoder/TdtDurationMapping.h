#pragma once

#include <vector>

namespace DuzezorEduzu {

/// Frames to advance for a duration class of the joint model.
struct TdtDurationMapping {
    /// durationBins[durationBin]; ASRError.processingFailed when the class is outside the bins.
    static int mapDurationBin(int durationBin, const std::vector<int> &durationBins);
};

} // namespace DuzezorEduzu
