#pragma once
#include <optional>

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

namespace DuzezorEduzu {

// Streaming geometry of the Sortformer diarizer: the fields the model catalogue reads.
// Chunk, context, FIFO and cache lengths count model frames (subsamplingFactor mel frames each).
struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant = ModelNames::Sortformer::Variant::fastV2_1;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;

    // Mel frames of one full model input.
    int chunkMelFrames() const {
        return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
    }

    // The presets, one per compiled model variant, each made once on first use.
    static const SortformerConfig &fastV2();
    static const SortformerConfig &fastV2_1();
    static const SortformerConfig &balancedV2();
    static const SortformerConfig &balancedV2_1();
    static const SortformerConfig &highContextV2();
    static const SortformerConfig &highContextV2_1();
    static const SortformerConfig &efficientV2_1();
};

} // namespace DuzezorEduzu
