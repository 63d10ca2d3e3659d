#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace DuzezorEduzu {

namespace {
using SortformerVariant = ModelNames::Sortformer::Variant;

// The clamping sums are formed in 64 bits, so that lengths near the int range cannot overflow; a
// result past it is held at the range's end, where the geometry check refuses it by name.
int sortformerIntLength(std::int64_t frames) {
    return static_cast<int>(
        std::clamp<std::int64_t>(frames, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

SortformerConfig::SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                   ModelNames::Sortformer::ModelPrecision precision, int chunkLen,
                                   int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                                   int spkcacheUpdatePeriod, float silenceThreshold,
                                   int spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : SpeakerCacheScoring{silenceThreshold, predScoreThreshold, scoresBoostLatest,
                          strongBoostRate,  weakBoostRate,      minPosScoresRate},
      precision(precision), chunkLen(std::max(1, chunkLen)), chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheLen(sortformerIntLength(std::max<std::int64_t>(
          spkcacheLen, (static_cast<std::int64_t>(spkcacheSilFramesPerSpk) + 1) * numSpeakers))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk), debugMode(debugMode), modelVariant_(modelVariant) {
    this->spkcacheUpdatePeriod = sortformerIntLength(std::max<std::int64_t>(
        this->chunkLen,
        std::min<std::int64_t>(static_cast<std::int64_t>(fifoLen) + this->chunkLen, spkcacheUpdatePeriod)));
}

SortformerConfig::SortformerConfig(ModelNames::Sortformer::Variant variant, PresetGeometry geometry)
    : chunkLen(geometry.chunkLen), chunkLeftContext(geometry.chunkLeftContext),
      chunkRightContext(geometry.chunkRightContext), fifoLen(geometry.fifoLen),
      spkcacheLen(geometry.spkcacheLen), spkcacheUpdatePeriod(geometry.spkcacheUpdatePeriod),
      modelVariant_(variant) {}

bool SortformerConfig::isCompatible(const SortformerConfig &other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
           spkcacheLen == other.spkcacheLen;
}

const SortformerConfig &SortformerConfig::defaultConfig() {
    static const SortformerConfig c(SortformerVariant::fastV2_1, {6, 1, 7, 40, 188, 31});
    return c;
}
const SortformerConfig &SortformerConfig::fastV2() {
    static const SortformerConfig c(SortformerVariant::fastV2, {6, 1, 7, 40, 188, 31});
    return c;
}
const SortformerConfig &SortformerConfig::fastV2_1() {
    static const SortformerConfig c(SortformerVariant::fastV2_1, {6, 1, 7, 40, 188, 31});
    return c;
}
const SortformerConfig &SortformerConfig::balancedV2() {
    static const SortformerConfig c(SortformerVariant::balancedV2, {6, 1, 7, 188, 188, 144});
    return c;
}
const SortformerConfig &SortformerConfig::balancedV2_1() {
    static const SortformerConfig c(SortformerVariant::balancedV2_1, {6, 1, 7, 188, 188, 144});
    return c;
}
const SortformerConfig &SortformerConfig::highContextV2() {
    static const SortformerConfig c(SortformerVariant::highContextV2, {340, 1, 40, 40, 188, 340});
    return c;
}
const SortformerConfig &SortformerConfig::highContextV2_1() {
    static const SortformerConfig c(SortformerVariant::highContextV2_1, {340, 1, 40, 40, 188, 340});
    return c;
}
const SortformerConfig &SortformerConfig::efficientV2_1() {
    static const SortformerConfig c(SortformerVariant::efficientV2_1, {25, 1, 7, 40, 188, 31});
    return c;
}

} // namespace DuzezorEduzu
