#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ChunkResult.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingState.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"

namespace DuzezorEduzu {

// After each model run: moves the chunk's core frames into the FIFO, the oldest FIFO frames into the
// speaker cache when the FIFO overflows (or the whole FIFO when the chunk brought no frames), and
// compresses the cache back to its capacity when it overflows. Keeps no state of its own.
class Nemotron3StateUpdater {
public:
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // The Sortformer cache compression with this configuration's quotas: the absence of a speaker
    // scored as log(max(1 - p, θ)), the recency bonus only when positive and only on finite scores.
    static SpeakerCacheCompression::Settings compressionSettings(const Nemotron3Config &config);

    // `predictions` and `highResPredictions` cover the cache, the FIFO and the window in that order;
    // `chunkEmbeddings` the window, left context first. Inputs shorter than the slices they must
    // give are refused with invalidState, leaving the state as it was.
    Nemotron3ChunkResult update(Nemotron3StreamingState &state, std::span<const float> chunkEmbeddings,
                                std::int64_t chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, std::int64_t lc,
                                std::int64_t rc) const;

    // New cache embeddings and probabilities (spkcacheLen rows each) from `frameCount` frames.
    SpeakerCacheCompression::Cache compressSpkcache(std::span<const float> embs, std::span<const float> preds,
                                                    std::int64_t frameCount) const;

    const Nemotron3Config &config() const { return config_; }
    const SpeakerCacheCompression &compression() const { return compression_; }

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
    SpeakerCacheCompression compression_;
};

} // namespace DuzezorEduzu
