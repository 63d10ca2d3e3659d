#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

#include <algorithm>

namespace DuzezorEduzu {

namespace {
using SortformerVariant = ModelNames::Sortformer::Variant;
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
      spkcacheLen(std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * numSpeakers)),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk), debugMode(debugMode), modelVariant_(modelVariant) {
    this->spkcacheUpdatePeriod =
        std::max(this->chunkLen, std::min(fifoLen + this->chunkLen, spkcacheUpdatePeriod));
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
