#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"

#include <limits>
#include <stdexcept>

namespace DuzezorEduzu {

namespace {

constexpr std::int64_t unifiedMaxSymbolsPerFrame = 4096;

void unifiedRequire(bool ok, const std::string &field, const std::string &why) {
    if (!ok)
        throw std::invalid_argument("UnifiedConfig: " + field + " " + why);
}

std::int64_t unifiedCheckedProduct(std::int64_t a, std::int64_t b, const std::string &what) {
    std::int64_t product = 0;
    unifiedRequire(!__builtin_mul_overflow(a, b, &product), what, "overflows 64-bit arithmetic");
    return product;
}

std::int64_t unifiedCheckedSum(std::int64_t a, std::int64_t b, const std::string &what) {
    std::int64_t sum = 0;
    unifiedRequire(!__builtin_add_overflow(a, b, &sum), what, "overflows 64-bit arithmetic");
    return sum;
}

} // namespace

UnifiedConfig::UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                             std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                             std::int64_t decoderLayers, std::int64_t decoderHidden, std::int64_t blankIdx,
                             std::int64_t maxSymbolsPerFrame)
    : leftFrames_(leftFrames), chunkFrames_(chunkFrames), rightFrames_(rightFrames), sampleRate_(sampleRate),
      frameSamples_(frameSamples), melFeatures_(melFeatures), decoderLayers_(decoderLayers),
      decoderHidden_(decoderHidden), blankIdx_(blankIdx), maxSymbolsPerFrame_(maxSymbolsPerFrame) {
    unifiedRequire(leftFrames >= 0, "leftFrames", "must not be negative");
    // A window that adds no frame would be planned again and again at the same end.
    unifiedRequire(chunkFrames > 0, "chunkFrames", "must be positive");
    unifiedRequire(rightFrames >= 0, "rightFrames", "must not be negative");
    unifiedRequire(sampleRate > 0, "sampleRate", "must be positive");
    // The unified models take 16 kHz audio; another rate would be heard as 16 kHz.
    unifiedRequire(sampleRate == 16000, "sampleRate", "must be 16000 Hz, the rate the models take; got " +
                                                          std::to_string(sampleRate));
    unifiedRequire(frameSamples > 0, "frameSamples", "must be positive");
    unifiedRequire(melFeatures >= 0, "melFeatures", "must not be negative");
    unifiedRequire(decoderLayers >= 0, "decoderLayers", "must not be negative");
    unifiedRequire(decoderHidden >= 0, "decoderHidden", "must not be negative");
    unifiedRequire(blankIdx >= 0 && blankIdx <= std::numeric_limits<std::int32_t>::max(), "blankIdx",
                   "must be a token id between 0 and 2147483647");
    // No symbol per frame would decode every transcription as "" and call it a success.
    unifiedRequire(maxSymbolsPerFrame >= 1, "maxSymbolsPerFrame", "must be at least 1");
    // Each symbol is two model calls: a joint that never answers blank would run on for as many as asked,
    // its emission list growing. The TDT decoder's cap bounds one frame's cost the same way.
    unifiedRequire(maxSymbolsPerFrame <= unifiedMaxSymbolsPerFrame, "maxSymbolsPerFrame",
                   "must be at most " + std::to_string(unifiedMaxSymbolsPerFrame) + "; got " +
                       std::to_string(maxSymbolsPerFrame));

    const std::int64_t frames =
        unifiedCheckedSum(unifiedCheckedSum(leftFrames, chunkFrames, "leftFrames + chunkFrames"), rightFrames,
                          "leftFrames + chunkFrames + rightFrames");
    const std::string windowName = "windowSamples ((leftFrames + chunkFrames + rightFrames) x frameSamples)";
    const std::int64_t window = unifiedCheckedProduct(frames, frameSamples, windowName);
    const std::int64_t ahead =
        unifiedCheckedProduct(unifiedCheckedSum(chunkFrames, rightFrames, "chunkFrames + rightFrames"),
                              frameSamples, "(chunkFrames + rightFrames) x frameSamples");
    unifiedCheckedProduct(ahead, 1000, "latencyMs");
    // Each window and its mel frames are allocated whole: 2^24 samples (17 minutes, about 120 MB) bounds
    // what a setting can ask for before an encoder sees it.
    unifiedRequire(window <= std::int64_t{1} << 24, windowName,
                   "is " + std::to_string(window) + " samples; a window holds at most 16777216");
    // The offline window is 15 seconds of samples.
    unifiedCheckedProduct(sampleRate, 15, "sampleRate x 15");
    unifiedCheckedProduct(decoderLayers, decoderHidden, "decoderLayers x decoderHidden");
}

UnifiedConfig UnifiedConfig::withContext(std::int64_t leftFrames, std::int64_t chunkFrames,
                                         std::int64_t rightFrames) {
    return UnifiedConfig(leftFrames, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10);
}

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames_) + "_" + std::to_string(chunkFrames_) + "_" +
           std::to_string(rightFrames_);
}

} // namespace DuzezorEduzu
