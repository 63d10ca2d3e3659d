#pragma once

#include <optional>
#include <vector>

namespace DuzezorEduzu {

/// Settings of the TDT decoder.
struct TdtConfig {
    bool includeTokenDuration = true;
    /// Most tokens emitted while the decoder stays on one frame; also the number of last-chunk steps.
    int maxSymbolsPerStep = 10;
    /// Frames to advance for each duration class of the joint model.
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    TdtConfig() = default;
    TdtConfig(bool includeTokenDuration, int maxSymbolsPerStep, std::vector<int> durationBins, int blankId,
              int boundarySearchFrames, int maxTokensPerChunk, int consecutiveBlankLimit);

    /// The default settings, built once.
    static const TdtConfig &defaults();

    bool operator==(const TdtConfig &) const = default;
};

/// Configuration of one recognition manager.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaults();
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 1.5;

    ASRConfig() = default;
    /// Stores the values; concurrency below 1 becomes 1 and a minimum seam gap below 0.5 s becomes 0.5.
    ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
              bool streamingEnabled, int streamingThreshold, std::optional<bool> melChunkContext,
              bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds);

    /// The default configuration, built once.
    static const ASRConfig &defaults();

    /// The override when present, else true.
    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    bool operator==(const ASRConfig &) const = default;
};

} // namespace DuzezorEduzu
