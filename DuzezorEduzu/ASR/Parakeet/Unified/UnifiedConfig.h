#pragma once
#include <cstdint>
#include <string>

namespace DuzezorEduzu {

// Sizes of the unified model set. Every value is fixed by the constructor, which refuses a value that
// would make the derived sizes meaningless (std::invalid_argument naming the field): a zero sample rate,
// frame or chunk, a negative size, a product that does not fit in 64 bits, or a maxSymbolsPerFrame
// outside 1...4096.
class UnifiedConfig {
public:
    UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                  std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                  std::int64_t decoderLayers, std::int64_t decoderHidden, std::int64_t blankIdx,
                  std::int64_t maxSymbolsPerFrame);

    // The common values with the given context frames: 16 kHz, 1280-sample frames, 128 mel bins,
    // a 2 x 640 prediction network, blank 1024 and at most 10 symbols per frame.
    static UnifiedConfig withContext(std::int64_t leftFrames, std::int64_t chunkFrames,
                                     std::int64_t rightFrames);

    std::int64_t leftFrames() const { return leftFrames_; }
    std::int64_t chunkFrames() const { return chunkFrames_; }
    std::int64_t rightFrames() const { return rightFrames_; }
    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t frameSamples() const { return frameSamples_; }
    std::int64_t melFeatures() const { return melFeatures_; }
    std::int64_t decoderLayers() const { return decoderLayers_; }
    std::int64_t decoderHidden() const { return decoderHidden_; }
    std::int64_t blankIdx() const { return blankIdx_; }
    std::int64_t maxSymbolsPerFrame() const { return maxSymbolsPerFrame_; }

    std::int64_t chunkSamples() const { return chunkFrames_ * frameSamples_; }
    std::int64_t rightSamples() const { return rightFrames_ * frameSamples_; }
    std::int64_t windowSamples() const { return (leftFrames_ + chunkFrames_ + rightFrames_) * frameSamples_; }
    std::int64_t latencyMs() const {
        return (chunkFrames_ + rightFrames_) * frameSamples_ * 1000 / sampleRate_;
    }
    std::string contextSuffix() const;

    bool operator==(const UnifiedConfig &) const = default;

private:
    std::int64_t leftFrames_;
    std::int64_t chunkFrames_;
    std::int64_t rightFrames_;
    std::int64_t sampleRate_;
    std::int64_t frameSamples_;
    std::int64_t melFeatures_;
    std::int64_t decoderLayers_;
    std::int64_t decoderHidden_;
    std::int64_t blankIdx_;
    std::int64_t maxSymbolsPerFrame_;
};

} // namespace DuzezorEduzu
