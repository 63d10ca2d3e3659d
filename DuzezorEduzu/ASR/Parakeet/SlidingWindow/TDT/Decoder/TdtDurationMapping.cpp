#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include <string>

namespace DuzezorEduzu {

int TdtDurationMapping::mapDurationBin(int durationBin, const std::vector<int> &durationBins) {
    if (durationBin < 0 || static_cast<std::size_t>(durationBin) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(durationBin));
    }
    return durationBins[static_cast<std::size_t>(durationBin)];
}

} // namespace DuzezorEduzu
