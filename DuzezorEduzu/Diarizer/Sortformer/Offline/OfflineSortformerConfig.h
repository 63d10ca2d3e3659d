#pragma once
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

namespace DuzezorEduzu {

// The offline Sortformer model's window geometry; only the precision and the overlap are settable.
struct OfflineSortformerConfig {
    static constexpr int windowOutputFrames = 384;
    static constexpr int subsamplingFactor = 8;
    static constexpr int numSpeakers = 4;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;

    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int overlapOutputFrames = 100; // output frames shared by consecutive windows

    static OfflineSortformerConfig offlineV2_1() { return {}; }

    // 8 x 160 / 16000 in single precision: 0.08 s.
    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
               static_cast<float>(sampleRate);
    }
    static constexpr int windowMelFrames() { return windowOutputFrames * subsamplingFactor; }
};

} // namespace DuzezorEduzu
