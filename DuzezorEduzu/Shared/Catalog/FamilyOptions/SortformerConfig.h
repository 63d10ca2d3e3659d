#pragma once
#include <optional>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SpeakerCacheScoring.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

namespace DuzezorEduzu {

// Configuration of the streaming Sortformer diarizer. Chunk, context, FIFO and cache lengths count
// model frames (subsamplingFactor mel frames of melStride samples each). The model's own constants
// and the variant are fixed; the geometry and the cache-scoring settings can be changed.
struct SortformerConfig : SpeakerCacheScoring {
    static constexpr int numSpeakers = 4;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    static constexpr int melFeatures = 128;
    // Stands for "no frame" in the speaker-cache selection.
    static constexpr int maxIndex = 99999;

    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    int spkcacheUpdatePeriod = 31;
    int spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;

    // The default record (fastV2_1's geometry).
    SortformerConfig() = default;
    // Keeps the geometry workable: at least one core frame, room for every speaker's silence slots
    // plus one frame, and an update period between one chunk and the FIFO plus one chunk.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                     int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                     float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                     float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                     float minPosScoresRate, bool debugMode);

    // The compiled model bundle this geometry belongs to; none for a custom geometry.
    std::optional<ModelNames::Sortformer::Variant> modelVariant() const { return modelVariant_; }

    // 8 x 160 / 16000 in single precision: 0.08 s.
    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
               static_cast<float>(sampleRate);
    }
    // Mel frames of one full model input.
    int chunkMelFrames() const {
        return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
    }
    // Mel frames one chunk advances.
    int coreFrames() const { return chunkLen * subsamplingFactor; }

    // Same mel frames per input, FIFO length and cache length: the same compiled model serves both.
    bool isCompatible(const SortformerConfig &other) const;

    // The presets, stored as they stand, one per compiled model variant.
    static const SortformerConfig &defaultConfig();
    static const SortformerConfig &fastV2();
    static const SortformerConfig &fastV2_1();
    static const SortformerConfig &balancedV2();
    static const SortformerConfig &balancedV2_1();
    static const SortformerConfig &highContextV2();
    static const SortformerConfig &highContextV2_1();
    static const SortformerConfig &efficientV2_1();

private:
    struct PresetGeometry {
        int chunkLen, chunkLeftContext, chunkRightContext, fifoLen, spkcacheLen, spkcacheUpdatePeriod;
    };
    SortformerConfig(ModelNames::Sortformer::Variant variant, PresetGeometry geometry);

    std::optional<ModelNames::Sortformer::Variant> modelVariant_ = ModelNames::Sortformer::Variant::fastV2_1;
};

} // namespace DuzezorEduzu
