#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"

#include <algorithm>
#include <utility>

namespace DuzezorEduzu {

TdtConfig::TdtConfig(bool includeTokenDuration, int maxSymbolsPerStep, std::vector<int> durationBins,
                     int blankId, int boundarySearchFrames, int maxTokensPerChunk, int consecutiveBlankLimit)
    : includeTokenDuration(includeTokenDuration), maxSymbolsPerStep(maxSymbolsPerStep),
      durationBins(std::move(durationBins)), blankId(blankId), boundarySearchFrames(boundarySearchFrames),
      maxTokensPerChunk(maxTokensPerChunk), consecutiveBlankLimit(consecutiveBlankLimit) {}

const TdtConfig &TdtConfig::defaults() {
    static const TdtConfig value;
    return value;
}

ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
                     bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds)
    : sampleRate(sampleRate), tdtConfig(std::move(tdtConfig)), encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max(1, parallelChunkConcurrency)), streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold), melChunkContextOverride(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration), seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::max(0.5, seamGapRepairMinGapSeconds)) {}

const ASRConfig &ASRConfig::defaults() {
    static const ASRConfig value;
    return value;
}

} // namespace DuzezorEduzu
